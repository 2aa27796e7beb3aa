/*
 * Decides, from a requested format name, a source's codec names, its byte size and its length,
 * whether streams can be copied into the output container and, when not, which ffmpeg codec and
 * rate options a re-encode gets. encode_rates turns the source's average bit rate into kbit/s
 * caps, and append_reencode_codecs writes them into a command as -b:v, -maxrate and -bufsize
 * values. Each function works only from its arguments, so the same inputs always give the same
 * arguments.
 */
#include "utils/encode_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/ffmpeg_args.h"
#include "utils/text.h"

namespace reelkit {

std::optional<OutputFormat> parse_output_format(std::string_view format) {
    // Folding first lets "MP4" or "Mov" match.
    const std::string lower = to_lower_unicode(format);
    if (lower == "mp4") return OutputFormat::Mp4;
    if (lower == "mov") return OutputFormat::Mov;
    if (lower == "avi") return OutputFormat::Avi;
    return std::nullopt;
}

std::string_view format_name(OutputFormat format) {
    switch (format) {
        case OutputFormat::Mp4:
            return "mp4";
        case OutputFormat::Mov:
            return "mov";
        case OutputFormat::Avi:
            return "avi";
    }
    // Unreached for the three enumerators; it gives a value outside them a return too.
    return "mp4";
}

bool is_transport_stream_ext(std::string_view lower_ext) {
    return lower_ext == "ts" || lower_ext == "mts" || lower_ext == "m2ts";
}

bool codecs_fit_mp4_mov(const std::optional<std::string>& video,
                        const std::optional<std::string>& audio) {
    // Comparing an optional with a string is false when it is empty, so a source without a video
    // stream never fits, while one without audio can.
    return video == "h264" && (!audio || *audio == "aac" || *audio == "mp3");
}

bool needs_reencode(OutputFormat format, const std::optional<std::string>& video,
                    const std::optional<std::string>& audio) {
    // For avi only the video codec is checked; the audio codec plays no part.
    if (format == OutputFormat::Avi) return video != "h264";
    return !codecs_fit_mp4_mov(video, audio);
}

bool is_missing_libx264(std::string_view failure) {
    const std::string lower = to_lower_unicode(failure);
    return lower.find("unknown encoder") != std::string::npos &&
           lower.find("libx264") != std::string::npos;
}

std::uint64_t round_rate(double value) {
    const double rounded = std::round(value);  // halves away from zero
    // !(rounded > 0) catches zero, negatives and NaN alike, all giving 0.
    if (!(rounded > 0)) return 0;
    // 2^64 is the first value past the unsigned 64-bit range.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::string kbit_arg(std::uint64_t kbits) {
    return std::to_string(kbits) + "k";
}

EncodeRates encode_rates(double size_bytes, double seconds) {
    // fmax rather than std::max: a NaN length counts as the 1 ms floor instead of spreading.
    const double kbps = size_bytes * 8.0 / std::fmax(seconds, 0.001) / 1000.0;
    // Below 200 kbit/s the base is raised to 200; then 220, 190 and 920 lose to the floors 600,
    // 800 and 1000.
    const double base = std::fmax(kbps, 200.0);
    EncodeRates rates;
    rates.mp4_max = std::max<std::uint64_t>(round_rate(base * 1.1), 600);
    rates.mp4_buffer =
        std::max<std::uint64_t>(round_rate(static_cast<double>(rates.mp4_max) * 2.0), 1200);
    rates.avi_video = std::max<std::uint64_t>(round_rate(base * 0.95), 800);
    rates.avi_max =
        std::max<std::uint64_t>(round_rate(static_cast<double>(rates.avi_video) * 1.15), 1000);
    // Not rounded or floored again; doubling the floored avi_max keeps it at 2000 or more.
    rates.avi_buffer = rates.avi_max * 2;
    return rates;
}

void append_reencode_codecs(std::vector<std::string>& args, OutputFormat format,
                            const EncodeRates& rates, const std::optional<std::string>& audio_codec,
                            std::string_view h264_encoder) {
    if (format == OutputFormat::Avi) {
        args.insert(args.end(),
                    {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-b:v", kbit_arg(rates.avi_video),
                     "-maxrate", kbit_arg(rates.avi_max), "-bufsize", kbit_arg(rates.avi_buffer),
                     "-c:a", "libmp3lame", "-b:a", "128k"});
        return;
    }
    // The -crf 23 quality target is bounded by the source-derived -maxrate and -bufsize.
    args.insert(args.end(), {"-c:v", std::string(h264_encoder), "-pix_fmt", "yuv420p", "-crf", "23",
                             "-preset", "fast", "-maxrate", kbit_arg(rates.mp4_max), "-bufsize",
                             kbit_arg(rates.mp4_buffer), "-profile:v", "high"});
    // An absent audio codec takes the else branch too, so aac options are added even for a source
    // without audio.
    if (audio_codec == "aac") {
        args.insert(args.end(), {"-c:a", "copy"});
    } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    }
    args.insert(args.end(), {"-movflags", "+faststart"});
}

std::vector<std::string> faststart_args(const std::filesystem::path& part,
                                        const std::filesystem::path& output) {
    std::vector<std::string> args = job_run_head();
    // Only the container is rewritten; the streams are copied as they are.
    args.insert(args.end(), {"-i", tool_path_arg(part), "-c", "copy", "-movflags", "+faststart",
                             "-f", "mp4", tool_path_arg(output)});
    return args;
}

}  // namespace reelkit
