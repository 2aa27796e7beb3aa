#pragma once
// Drives one ffmpeg run of a job: registers the child so the job can be cancelled, parses
// progress from both output streams and reports it after every progress-bearing line.
#include <functional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "utils/progress.h"

namespace reelkit {

struct RunnerHooks {
    std::function<Status(const ChildHandle&)> register_child;
    std::function<void()> unregister_child;
    std::function<void(const FfmpegProgress&)> report_progress;  // may be empty
    // Polled while the run waits for a free tool slot: true gives the slot up ("cancelled").
    std::function<bool()> abandon;
};

// Succeeds on exit code 0; otherwise fails with the last standard-error line that is not a
// statistics line, or "ffmpeg failed".
Status ffmpeg_spawn_and_wait_with_progress(const App& app, const std::vector<std::string>& args,
                                           const ProgressContext& ctx, const RunnerHooks& hooks);

// A registered run whose output is ignored (the faststart pass): succeeds only on exit code 0,
// otherwise fails with "ffmpeg failed" (or the launcher's text when it cannot start).
Status ffmpeg_run_quiet(const App& app, const std::vector<std::string>& args,
                        const RunnerHooks& hooks);

}  // namespace reelkit
