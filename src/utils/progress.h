#pragma once
// Progress of one ffmpeg run: the line parsers for "-progress pipe:1" output and for the
// statistics lines on standard error, the rate and percentage arithmetic, and the payload of
// the progress events. Pure functions over plain state so that the runner stays thin.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace reelkit {

// State of one run; create a fresh one for every run.
struct FfmpegProgress {
    std::optional<std::string> progress;  // last "progress" value ("continue", "end")
    std::optional<std::chrono::steady_clock::time_point> last_sample;  // last total size update
    double out_time_us = 0;
    std::uint64_t total_size = 0;  // bytes
    double rate_kibps = 0;         // growth between the last two size samples
    std::uint64_t last_size = 0;
    std::optional<std::string> last_error_line;  // last non-statistics stderr line
};

struct ConvertFileInfo {
    std::size_t index = 1;  // 1-based
    std::size_t total = 0;
    std::filesystem::path source;
};

// Supplied by the job for each run.
struct ProgressContext {
    std::string job_id;
    std::string event_name;  // "convert:progress" or "cut_moments:progress"
    double item_duration_us = 1;
    double item_size = 1;  // bytes
    double done_us = 0;    // durations of the items already finished
    double total_us = 0;   // durations of all items of the job
    double weight = 1;     // a two-pass run reports each pass as half the item
    double offset_us = 0;
    std::optional<ConvertFileInfo> file;  // convert job only
};

// Applies one standard-output line ("key=value") of "-progress pipe:1".
void handle_progress_kv(FfmpegProgress& state, std::string_view line,
                        std::chrono::steady_clock::time_point now);

// Applies a standard-error statistics line ("frame=... size=...kB time=..."); answers whether
// the line was one. Other lines leave the state alone; keeping them as the last error line is
// the caller's business.
bool handle_stderr_stats(FfmpegProgress& state, std::string_view line,
                         std::chrono::steady_clock::time_point now);

// The tool reported "progress=end": the item counts as fully written.
void apply_end_rule(FfmpegProgress& state, const ProgressContext& ctx,
                    std::chrono::steady_clock::time_point now);

// Recomputes the rate after a new total size and records the sample.
void update_rate(FfmpegProgress& state, std::chrono::steady_clock::time_point now);

// Microseconds of the current item written so far, at most the item duration. Falls back to
// the size-based estimate until the tool reports an out time.
double item_progress_us(const FfmpegProgress& state, const ProgressContext& ctx);

// Job-wide percentage, at most 100; nullopt when it is not a finite number.
std::optional<double> job_percentage(const ProgressContext& ctx, double item_progress_us);

// Payload of a progress event: the per-file keys when ctx.file is set, else job id and
// percentage only.
nlohmann::json progress_payload(const ProgressContext& ctx, const FfmpegProgress& state);

// Payload of the event a job sends when it completes, has nothing to do or is cancelled.
nlohmann::json closing_progress_payload(std::string_view job_id, bool cancelled);

// Optional leading "+", then one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// Negative and NaN become 0, values beyond the range the maximum.
std::uint64_t saturating_u64(double value);

}  // namespace reelkit
