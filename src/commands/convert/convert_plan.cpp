/*
 * Builds the decision flags and the ffmpeg argument lists for one converted file; nothing here
 * runs a tool. convert_flags picks the route. A plain run (list A) either copies or re-encodes. A
 * stream-copied transport stream bound for mp4/mov goes through list B into a Matroska
 * intermediate, then list C. An mp4 stream copy is written to a part file, which list D rewrites
 * with its index in front.
 */
#include "commands/convert/convert_plan.h"

#include "utils/ffmpeg_args.h"

namespace reelkit {
namespace {

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

// The target is a temporary whose name says nothing of its container, so the muxer is named.
void append_progress_tail(Args& args, const FilePlan& plan) {
    append(args, {"-f", std::string(plan.run_muxer()), "-progress", "pipe:1",
                  tool_path_arg(plan.run_target())});
}

}  // namespace

ConvertFlags convert_flags(std::string_view source_ext_lower, OutputFormat target,
                           const std::optional<std::string>& video_codec,
                           const std::optional<std::string>& audio_codec) {
    ConvertFlags flags;
    flags.transport_stream = is_transport_stream_ext(source_ext_lower);
    flags.codecs_fit = codecs_fit_mp4_mov(video_codec, audio_codec);
    flags.reencode = needs_reencode(target, video_codec, audio_codec);
    const bool to_mp4_or_mov = target != OutputFormat::Avi;
    // For example, a .ts source whose codecs need no re-encode sets both two_pass and part_file
    // when targeting mp4, so B, C and D all run. Targeting mov, it sets two_pass only, and C
    // writes the output directly.
    flags.two_pass = !flags.reencode && to_mp4_or_mov && flags.transport_stream;
    flags.part_file = target == OutputFormat::Mp4 && !flags.reencode;
    return flags;
}

std::vector<std::string> convert_list_a(const FilePlan& plan, std::string_view h264_encoder) {
    Args args = job_run_head();
    // Only the first video stream and any audio streams are kept, and the audio map is optional.
    // Subtitle and data streams are dropped.
    append(args, {"-i", tool_path_arg(plan.source), "-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"});
    if (!plan.flags.reencode) {
        append(args, {"-c", "copy"});
    } else {
        if (plan.flags.transport_stream) {
            append(args, {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"});
        }
        append_reencode_codecs(args, plan.target, plan.rates, plan.audio_codec, h264_encoder);
    }
    append_progress_tail(args, plan);
    return args;
}

std::vector<std::string> convert_list_b(const FilePlan& plan) {
    Args args = job_run_head();
    // The transport-stream input options are inserted before -i so that ffmpeg applies them to the
    // input rather than the output.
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
    return faststart_args(plan.part, plan.output);
}

}  // namespace reelkit
