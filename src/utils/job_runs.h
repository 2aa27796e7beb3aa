#pragma once
// Pieces both batch jobs use around their ffmpeg runs: registry hooks, rate numbers, the
// libx264 fallback test and quiet clean-up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "utils/ffmpeg_runner.h"
#include "utils/jobs.h"

namespace reelkit {

// Hooks that keep `job_id`'s child in `registry` and broadcast progress computed from `ctx`
// (read at every line, so the caller may update it between runs). `with_progress` false
// gives hooks that report nothing.
RunnerHooks registry_hooks(const App& app, ChildRegistry& registry, const std::string& job_id,
                           const ProgressContext& ctx, bool with_progress = true);

// Half away from zero, saturating at the unsigned 64-bit range (negative becomes 0).
std::uint64_t round_rate(double value);
// "2500k"
std::string kbit_arg(std::uint64_t kbits);
// Seconds with exactly three decimals: 12.500
std::string seconds_arg(double seconds);

// The container takes these streams as they are.
bool codecs_fit_mp4_mov(const std::optional<std::string>& video,
                        const std::optional<std::string>& audio);
// A failure that means this ffmpeg build has no libx264.
bool is_missing_libx264(std::string_view failure);

// Deletes a file if it is there; failures are of no interest to the caller.
void remove_quietly(const std::filesystem::path& path);

// Emits the job's closing progress event.
void emit_closing_progress(const App& app, std::string_view event, const std::string& job_id,
                           bool cancelled = false);

}  // namespace reelkit
