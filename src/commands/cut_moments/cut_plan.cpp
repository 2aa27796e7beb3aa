#include "commands/cut_moments/cut_plan.h"

#include <algorithm>
#include <cmath>

#include "lib/launcher.h"
#include "lib/supported_inputs.h"
#include "utils/ffmpeg_runner.h"
#include "utils/job_runs.h"
#include "utils/text.h"

namespace reelkit {

std::optional<CutFormat> parse_cut_format(std::string_view format) {
    const std::string lower = to_lower_unicode(format);
    if (lower == "mp4") return CutFormat::Mp4;
    if (lower == "mov") return CutFormat::Mov;
    if (lower == "avi") return CutFormat::Avi;
    return std::nullopt;
}

std::string_view cut_format_ext(CutFormat format) {
    switch (format) {
        case CutFormat::Mp4:
            return "mp4";
        case CutFormat::Mov:
            return "mov";
        case CutFormat::Avi:
            return "avi";
    }
    return "mp4";
}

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

ClipRates clip_rates(double source_bytes, double length_s) {
    ClipRates rates;
    rates.rate = std::fmax(source_bytes * 8 / std::fmax(length_s, 0.001) / 1000, 200);
    rates.maxrate = std::max<std::uint64_t>(round_rate(rates.rate * 1.1), 600);
    rates.bufsize =
        std::max<std::uint64_t>(round_rate(static_cast<double>(rates.maxrate) * 2), 1200);
    return rates;
}

AviRates avi_rates(const ClipRates& rates) {
    AviRates avi;
    avi.video = std::max<std::uint64_t>(round_rate(rates.rate * 0.95), 800);
    avi.maxrate = std::max<std::uint64_t>(round_rate(static_cast<double>(avi.video) * 1.15), 1000);
    avi.bufsize = avi.maxrate * 2;
    return avi;
}

ClipMode clip_mode(CutFormat format, std::string_view source_ext,
                   const std::optional<std::string>& video_codec,
                   const std::optional<std::string>& audio_codec) {
    ClipMode mode;
    mode.transport_stream = is_transport_stream_ext(source_ext);
    mode.same_container = source_ext == cut_format_ext(format);
    if (!mode.same_container) {
        mode.reencode = format == CutFormat::Avi ? video_codec != "h264"
                                                 : !codecs_fit_mp4_mov(video_codec, audio_codec);
    }
    return mode;
}

std::optional<std::filesystem::path> clip_temporary_path(CutFormat format, const ClipMode& mode,
                                                         const std::filesystem::path& output) {
    if (mode.same_container || mode.reencode || format != CutFormat::Mp4) return std::nullopt;
    std::filesystem::path temporary = output;
    temporary.replace_extension("mp4.part");
    return temporary;
}

namespace {

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
}

void append_codecs(std::vector<std::string>& args, const CutRun& run) {
    const bool mp4_or_mov = run.format != CutFormat::Avi;
    if (!run.mode.reencode) {
        append(args, {"-c", "copy"});
        if (!run.mode.same_container && mp4_or_mov && run.mode.transport_stream &&
            run.audio_codec == "aac") {
            append(args, {"-bsf:a", "aac_adtstoasc"});
        }
        return;
    }
    if (!mp4_or_mov) {
        const AviRates avi = avi_rates(run.rates);
        append(args, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-b:v", kbit_arg(avi.video),
                      "-maxrate", kbit_arg(avi.maxrate), "-bufsize", kbit_arg(avi.bufsize), "-c:a",
                      "libmp3lame", "-b:a", "128k"});
        return;
    }
    append(args, {"-c:v", run.h264_fallback ? "h264" : "libx264", "-pix_fmt", "yuv420p", "-crf",
                  "23", "-preset", "fast", "-maxrate", kbit_arg(run.rates.maxrate), "-bufsize",
                  kbit_arg(run.rates.bufsize), "-profile:v", "high"});
    if (run.audio_codec == "aac") {
        append(args, {"-c:a", "copy"});
    } else {
        append(args, {"-c:a", "aac", "-b:a", "128k"});
    }
    append(args, {"-movflags", "+faststart"});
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
    if (run.temporary) append(args, {"-f", "mp4"});
    append(args, {"-progress", "pipe:1", tool_path_arg(run.temporary.value_or(run.output))});
    return args;
}

std::vector<std::string> faststart_args(const std::filesystem::path& temporary,
                                        const std::filesystem::path& output) {
    std::vector<std::string> args = job_run_head();
    append(args, {"-i", tool_path_arg(temporary), "-c", "copy", "-movflags", "+faststart",
                  tool_path_arg(output)});
    return args;
}

}  // namespace reelkit
