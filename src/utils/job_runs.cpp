/*
 * Helpers around a job's ffmpeg runs. They build runner hooks that track the child in a registry
 * and broadcast progress, turn rates and times into ffmpeg argument text, test whether codecs fit
 * the container or a failure means libx264 is absent, and clean up quietly.
 */
#include "utils/job_runs.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "utils/text.h"

namespace reelkit {

RunnerHooks registry_hooks(const App& app, ChildRegistry& registry, const std::string& job_id,
                           const ProgressContext& ctx, bool with_progress) {
    // Both lambdas copy job_id but hold registry by reference, so the registry must outlive the
    // hooks. Registering always reports success. report_progress starts empty and abandon is left
    // empty.
    RunnerHooks hooks{[&registry, job_id](const ChildHandle& child) {
                          register_child(registry, job_id, child);
                          return Status{};
                      },
                      [&registry, job_id] { unregister_child(registry, job_id); },
                      {}};
    if (with_progress) {
        // app and ctx are captured by reference, so ctx's current contents are read at each report
        // and both must outlive the hooks.
        hooks.report_progress = [&app, &ctx](const FfmpegProgress& state) {
            app.emit(ctx.event_name, progress_payload(ctx, state));
        };
    }
    return hooks;
}

std::uint64_t round_rate(double value) {
    double rounded = std::round(value);  // halves away from zero
    // The negated test also sends NaN to 0, because any comparison with NaN is false.
    if (!(rounded > 0)) return 0;
    // 2^64 is the first double past the unsigned range, and casting it or anything larger would be
    // undefined.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::string kbit_arg(std::uint64_t kbits) {
    return std::to_string(kbits) + "k";
}

std::string seconds_arg(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

bool codecs_fit_mp4_mov(const std::optional<std::string>& video,
                        const std::optional<std::string>& audio) {
    // A missing audio stream fits, but a missing video codec never does, since nullopt never
    // equals h264.
    return video == "h264" && (!audio || *audio == "aac" || *audio == "mp3");
}

bool is_missing_libx264(std::string_view failure) {
    std::string lower = to_lower_unicode(failure);
    // Both words must appear, in any order and in any case, e.g. "Unknown encoder 'libx264'".
    return lower.find("unknown encoder") != std::string::npos &&
           lower.find("libx264") != std::string::npos;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void emit_closing_progress(const App& app, std::string_view event, const std::string& job_id,
                           bool cancelled) {
    app.emit(event, closing_progress_payload(job_id, cancelled));
}

}  // namespace reelkit
