/*
 * Builds the fixed option lists and argument texts that ffmpeg commands are assembled from; each
 * call returns a new vector or string for the caller to extend.
 */
#include "utils/ffmpeg_args.h"

#include <cstdio>

#include "utils/text.h"

namespace reelkit {

std::vector<std::string> job_run_head() {
    return {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
}

std::vector<std::string> transport_stream_input_options() {
    return {"-analyzeduration",
            "5M",
            "-probesize",
            "5M",
            "-fflags",
            "+genpts+discardcorrupt+igndts",
            "-err_detect",
            "ignore_err",
            "-avoid_negative_ts",
            "make_zero",
            "-max_interleave_delta",
            "0"};
}

std::string tool_path_arg(const std::filesystem::path& path) {
    std::string text = utf8_lossy(path.native());
    // An absolute path is returned unchanged; a relative one gets the prefix, so "-x.mp4" becomes
    // "file:-x.mp4".
    if (path.is_absolute()) return text;
    return "file:" + text;
}

std::string seconds_arg(double seconds) {
    char text[64];
    // %.3f rounds to the nearest millisecond: 1.23456 prints as 1.235.
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace reelkit
