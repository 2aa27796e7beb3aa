#include "commands/convert/convert_plan.h"

#include <algorithm>

#include "lib/launcher.h"
#include "lib/supported_inputs.h"
#include "utils/ffmpeg_runner.h"
#include "utils/job_runs.h"

namespace reelkit {
namespace {

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

void append_progress_tail(Args& args, const FilePlan& plan) {
    if (plan.flags.part_file) append(args, {"-f", "mp4"});
    append(args, {"-progress", "pipe:1", tool_path_arg(plan.run_target())});
}

}  // namespace

std::optional<ConvertTarget> convert_target(std::string_view format_lower) {
    if (format_lower == "mp4") return ConvertTarget::Mp4;
    if (format_lower == "mov") return ConvertTarget::Mov;
    if (format_lower == "avi") return ConvertTarget::Avi;
    return std::nullopt;
}

ConvertRates convert_rates(double size_bytes, double duration_seconds) {
    const double source_kbps = size_bytes * 8.0 / std::max(duration_seconds, 0.001) / 1000.0;
    const double base = std::max(source_kbps, 200.0);
    ConvertRates rates;
    rates.mp4_max = std::max<std::uint64_t>(round_rate(base * 1.1), 600);
    rates.mp4_buffer =
        std::max<std::uint64_t>(round_rate(static_cast<double>(rates.mp4_max) * 2.0), 1200);
    rates.avi_video = std::max<std::uint64_t>(round_rate(base * 0.95), 800);
    rates.avi_max =
        std::max<std::uint64_t>(round_rate(static_cast<double>(rates.avi_video) * 1.15), 1000);
    rates.avi_buffer = rates.avi_max * 2;
    return rates;
}

ConvertFlags convert_flags(std::string_view source_ext_lower, ConvertTarget target,
                           const std::optional<std::string>& video_codec,
                           const std::optional<std::string>& audio_codec) {
    ConvertFlags flags;
    flags.transport_stream = is_transport_stream_ext(source_ext_lower);
    flags.codecs_fit = codecs_fit_mp4_mov(video_codec, audio_codec);
    const bool to_mp4_or_mov = target != ConvertTarget::Avi;
    // avi takes any audio as it is; only H.264 video is kept.
    flags.reencode = to_mp4_or_mov ? !flags.codecs_fit : video_codec != "h264";
    flags.two_pass = !flags.reencode && to_mp4_or_mov && flags.transport_stream;
    flags.part_file = target == ConvertTarget::Mp4 && !flags.reencode;
    return flags;
}

std::filesystem::path part_file_path(const std::filesystem::path& destination) {
    return std::filesystem::path(destination).replace_extension("mp4.part");
}

std::filesystem::path matroska_intermediate_path(const std::filesystem::path& destination) {
    return std::filesystem::path(destination).replace_extension("mkv.part");
}

std::vector<std::string> convert_list_a(const FilePlan& plan, std::string_view h264_encoder) {
    Args args = job_run_head();
    append(args, {"-i", tool_path_arg(plan.source), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
    if (!plan.flags.reencode) {
        append(args, {"-c", "copy"});
    } else {
        if (plan.flags.transport_stream) {
            append(args, {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
        }
        const ConvertRates& r = plan.rates;
        if (plan.target == ConvertTarget::Avi) {
            append(args, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-b:v", kbit_arg(r.avi_video),
                          "-maxrate", kbit_arg(r.avi_max), "-bufsize", kbit_arg(r.avi_buffer),
                          "-c:a", "libmp3lame", "-b:a", "128k"});
        } else {
            append(args, {"-c:v", std::string(h264_encoder), "-pix_fmt", "yuv420p", "-crf", "23",
                          "-preset", "fast", "-maxrate", kbit_arg(r.mp4_max), "-bufsize",
                          kbit_arg(r.mp4_buffer), "-profile:v", "high"});
            if (plan.audio_codec == "aac") {
                append(args, {"-c:a", "copy"});
            } else {
                append(args, {"-c:a", "aac", "-b:a", "128k"});
            }
            append(args, {"-movflags", "+faststart"});
        }
    }
    append_progress_tail(args, plan);
    return args;
}

std::vector<std::string> convert_list_b(const FilePlan& plan) {
    Args args = job_run_head();
    auto ts_options = transport_stream_input_options();
    args.insert(args.end(), ts_options.begin(), ts_options.end());
    append(args,
           {"-i", tool_path_arg(plan.source), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn", "-c",
            "copy", "-f", "matroska", "-progress", "pipe:1", tool_path_arg(plan.matroska)});
    return args;
}

std::vector<std::string> convert_list_c(const FilePlan& plan) {
    Args args = job_run_head();
    append(args, {"-i", tool_path_arg(plan.matroska), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn",
                  "-c", "copy"});
    // ADTS headers from the transport stream are not allowed in mp4/mov.
    if (plan.audio_codec == "aac") append(args, {"-bsf:a", "aac_adtstoasc"});
    append(args, {"-movflags", "+faststart"});
    append_progress_tail(args, plan);
    return args;
}

std::vector<std::string> convert_list_d(const FilePlan& plan) {
    Args args = job_run_head();
    append(args, {"-i", tool_path_arg(plan.part), "-c", "copy", "-movflags", "+faststart",
                  tool_path_arg(plan.destination)});
    return args;
}

}  // namespace reelkit
