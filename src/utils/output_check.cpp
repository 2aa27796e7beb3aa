/*
 * Checks a finished output against its source before the source may be deleted. It reads the
 * output's metadata back, requires a video stream when the source had one, and compares durations
 * within a tolerance. Every refusal names the source file.
 */
#include "utils/output_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "utils/text.h"

namespace reelkit {
namespace {

std::string seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

double allowed_duration_gap(double source_seconds) {
    // E.g. a 30 s source allows 1 s of difference, a 300 s source 6 s.
    return std::max(1.0, 0.02 * source_seconds);
}

Status verify_output(const App& app, const std::filesystem::path& output,
                     const std::filesystem::path& source, const MediaMeta& source_meta) {
    const std::string name = utf8_lossy(source.filename().native());
    const auto refused = [&](const std::string& why) -> Status {
        return fail("The output of " + name + " " + why + "; the source was kept");
    };
    auto meta = probe_meta(app, output);
    if (!meta) return refused("cannot be read back (" + std::string(trim_ws(meta.error())) + ")");
    if (source_meta.video_codec && !meta->video_codec) return refused("has no video stream");
    const double expected = source_meta.duration;
    if (std::isfinite(expected) && expected > 0) {
        // An unreadable output duration counts as 0, so the output is refused for any source
        // longer than 1 s.
        const double got = std::isfinite(meta->duration) ? meta->duration : 0;
        if (std::fabs(got - expected) > allowed_duration_gap(expected)) {
            return refused("lasts " + seconds_text(got) + " instead of " + seconds_text(expected));
        }
    }
    return {};
}

}  // namespace reelkit
