#include "commands/cut_moments/cut_plan.h"

#include <cmath>

#include "utils/ffmpeg_args.h"

namespace reelkit {

ClipInterval clip_interval(double value, double before, double after, double duration) {
    // fmax/fmin rather than std::max/min: a NaN duration must count as 0, not spread.
    const double d = std::fmax(duration, 0);
    return ClipInterval{std::fmin(std::fmax(value - std::fmax(before, 0), 0), d),
                        std::fmin(std::fmax(value + std::fmax(after, 0), 0), d)};
}

double clip_length_s(const ClipInterval& clip) {
    return std::fmax(clip.end - clip.start, 1e-6);
}

double clip_micros(double length_s) {
    return std::fmax(length_s * 1'000'000.0, 1);
}

ClipMode clip_mode(OutputFormat format, std::string_view source_ext,
                   const std::optional<std::string>& video_codec,
                   const std::optional<std::string>& audio_codec) {
    ClipMode mode;
    mode.transport_stream = is_transport_stream_ext(source_ext);
    mode.same_container = source_ext == format_name(format);
    if (!mode.same_container) mode.reencode = needs_reencode(format, video_codec, audio_codec);
    return mode;
}

bool needs_faststart_pass(OutputFormat format, const ClipMode& mode) {
    return format == OutputFormat::Mp4 && !mode.same_container && !mode.reencode;
}

namespace {

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
}

void append_codecs(std::vector<std::string>& args, const CutRun& run) {
    if (!run.mode.reencode) {
        append(args, {"-c", "copy"});
        // ADTS headers from the transport stream are not allowed in mp4/mov.
        if (!run.mode.same_container && run.format != OutputFormat::Avi &&
            run.mode.transport_stream && run.audio_codec == "aac") {
            append(args, {"-bsf:a", "aac_adtstoasc"});
        }
        return;
    }
    append_reencode_codecs(args, run.format, run.rates, run.audio_codec,
                           run.h264_fallback ? kFallbackH264Encoder : kPreferredH264Encoder);
}

}  // namespace

std::vector<std::string> cut_run_args(const CutRun& run) {
    std::vector<std::string> args = job_run_head();
    // Re-encoded transport streams need clean timestamps and an exact (output) seek; a copy
    // into its own container keeps the seek after the input as well. Everything else seeks
    // the input, which is far faster.
    const bool ts_reencode = run.mode.transport_stream && run.mode.reencode;
    const bool seek_after_input = ts_reencode || run.mode.same_container;
    const std::string start = seconds_arg(std::fmax(run.start_s, 0));
    const std::string length = seconds_arg(std::fmax(run.length_s, 0));
    if (ts_reencode) append(args, {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
    if (!seek_after_input) append(args, {"-ss", start, "-t", length});
    append(args, {"-i", tool_path_arg(run.source)});
    if (seek_after_input) append(args, {"-ss", start, "-t", length});
    append(args, {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
    append_codecs(args, run);
    // Targets are temporaries whose names say nothing of their container.
    const std::string muxer(run.part ? "mp4" : format_name(run.format));
    append(args,
           {"-f", muxer, "-progress", "pipe:1", tool_path_arg(run.part.value_or(run.output))});
    return args;
}

}  // namespace reelkit
