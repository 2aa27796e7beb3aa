#pragma once
// What the two batch jobs (convert, cut moments) share: the job id, the child registry entry,
// cancellation, ffmpeg runs that a cancel stops wherever it arrives, and the three endings.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "utils/child_registry.h"
#include "utils/job_id.h"
#include "utils/progress.h"

namespace reelkit {

struct JobEvents {
    std::string_view progress;  // "convert:progress", "cut_moments:progress"
    std::string_view finish;    // "convert:finish", "cut_moments:finish"
};

// How one ffmpeg run of a job ended.
struct RunOutcome {
    enum class Kind { Ok, Cancelled, Failed } kind = Kind::Ok;
    std::string error;  // the run's failure text when Failed
};

// A job's ending (the command's answer); nullopt while the job goes on.
using JobEnding = std::optional<Result<std::string>>;

class BatchJob {
  public:
    // `is_cancelled(id)` tells whether a cancel was asked for this job; it is polled between
    // steps, while a run waits for a tool slot and right after a child is registered.
    BatchJob(App& app, JobEvents events, ChildRegistry& children,
             std::function<bool(const std::string&)> is_cancelled, JobStart start);
    ~BatchJob();
    BatchJob(const BatchJob&) = delete;
    BatchJob& operator=(const BatchJob&) = delete;

    App& app() const { return app_; }
    const std::string& id() const { return id_; }
    bool cancel_requested() const { return is_cancelled_(id_); }

    // Refuses an empty folder name (it would mean the working folder of the process), else
    // creates the folder with its parents and clears it of temporaries of runs that died.
    Status prepare_destination(const std::string& folder) const;

    // One ffmpeg run registered under the job id. With `progress` its lines are parsed and
    // progress events sent; without, its output is ignored and any failure is "ffmpeg failed".
    // A cancel that arrives before the spawn, while the run waits for a tool slot, or between
    // the spawn and the registration stops the run as surely as one that kills it.
    RunOutcome run_ffmpeg(const std::vector<std::string>& args, const ProgressContext* progress);

    // Nothing for a run that succeeded; otherwise the job ends, as cancelled or as failed with
    // the run's text.
    JobEnding ending_of(const RunOutcome& outcome);

    // The three endings: each records how the job ended and gives the command's answer.
    Result<std::string> finish_ok();
    Result<std::string> finish_failed(const std::string& text);
    Result<std::string> finish_cancelled();

    // Sends the job's last events for the recorded ending, if any, and passes the answer on. Called
    // once the steps have returned, so every temporary and name reservation they held is
    // gone by the time a listener hears the job is over.
    Result<std::string> announce(Result<std::string> answer);

  private:
    App& app_;
    JobEvents events_;
    ChildRegistry& children_;
    std::function<bool(const std::string&)> is_cancelled_;
    std::string id_;
    SteadyClock::time_point started_;
    enum class Ending { Ok, Failed, Cancelled };
    std::optional<Ending> ending_;
};

}  // namespace reelkit
