/*
 * Builds ffmpeg argument lists for producing previews and runs ffmpeg under a deadline. Each
 * builder starts from the same common options, puts input-side options (transport stream handling,
 * duration) before "-i", where ffmpeg applies them to reading, and output options after it.
 * Transport streams take two runs: ts_encode_args writes a Matroska intermediate, and
 * ts_remux_args then copies its video into an MP4 without encoding again. Other inputs take the
 * single direct_preview_args run. run_ffmpeg drains the child's events until it ends or the
 * deadline passes, collecting standard error as the failure text.
 */
#include "commands/preview/preview_ffmpeg.h"

#include <system_error>

#include "lib/launcher.h"
#include "utils/ffmpeg_args.h"
#include "utils/text.h"

namespace reelkit {
namespace {

std::vector<std::string> common_options() {
    // "-y" overwrites the output, which the caller has already created as a temporary. "-nostdin"
    // keeps ffmpeg off standard input. Logging only errors means stderr holds nothing but failure
    // text.
    return {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
}

// Camera transport streams often have broken timestamps and damaged packets: read on past them.
void add_ts_input_options(std::vector<std::string>& args) {
    // Both callers append these before "-i", so they apply to reading the input.
    auto options = transport_stream_input_options();
    args.insert(args.end(), options.begin(), options.end());
}

// Before "-i", so that only that much of the input is read.
void add_duration(std::vector<std::string>& args, const std::optional<std::string>& duration) {
    if (duration) args.insert(args.end(), {"-t", *duration});
}

// Video only: no audio, subtitles or data.
void add_video_only(std::vector<std::string>& args) {
    // The "?" in "0:v:0?" makes the mapping optional, so an input without a video stream does not
    // fail at the mapping step.
    args.insert(args.end(), {"-map", "0:v:0?", "-an", "-sn", "-dn"});
}

void add_h264_encode(std::vector<std::string>& args, const char* filter) {
    // The crf and preset values match kPreviewCrf and kPreviewPreset, which are hashed into the
    // preview key. Changing one without the other would keep serving previews made with the old
    // settings.
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast",
                             "-crf", "32", "-tune", "fastdecode", "-vf", filter, "-threads", "0"});
}

}  // namespace

Status check_output_path(const std::filesystem::path& output) {
    // The lossy text is used only for this check; the argument itself is built from the path by
    // tool_path_arg.
    const std::string text = utf8_lossy(output.native());
    const std::string_view trimmed = trim_ws(text);
    // Trimming first means " 1 " is refused just as "1" is.
    if (trimmed.empty() || trimmed == "1") return fail("Invalid ffmpeg output path");
    return {};
}

std::vector<std::string> direct_preview_args(const std::filesystem::path& input,
                                             const std::filesystem::path& output,
                                             const std::optional<std::string>& duration,
                                             bool transport_stream) {
    auto args = common_options();
    if (transport_stream) add_ts_input_options(args);
    add_duration(args, duration);
    args.insert(args.end(), {"-i", tool_path_arg(input)});
    add_video_only(args);
    // A width of -2 lets ffmpeg choose a width divisible by 2 that keeps the aspect ratio.
    add_h264_encode(args, "fps=24,scale=-2:720:force_original_aspect_ratio=decrease");
    // +faststart moves the index to the front of the file, so a player can start before it has
    // read the whole file.
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", tool_path_arg(output)});
    return args;
}

std::vector<std::string> ts_encode_args(const std::filesystem::path& input,
                                        const std::filesystem::path& intermediate,
                                        const std::optional<std::string>& duration) {
    auto args = common_options();
    add_ts_input_options(args);
    add_duration(args, duration);
    args.insert(args.end(), {"-i", tool_path_arg(input)});
    add_video_only(args);
    // Never upscale, and keep both sides even as yuv420p requires.
    add_h264_encode(args,
                    "fps=24,scale=-2:min(720\\,ih):force_original_aspect_ratio=decrease,"
                    "scale=trunc(iw/2)*2:trunc(ih/2)*2");
    // A key frame every 2 s and no B-frames keep seeking in the player cheap.
    args.insert(args.end(), {"-x264-params", "keyint=48:min-keyint=48:scenecut=0:bframes=0:ref=1",
                             "-f", "matroska", tool_path_arg(intermediate)});
    return args;
}

std::vector<std::string> ts_remux_args(const std::filesystem::path& intermediate,
                                       const std::filesystem::path& output) {
    auto args = common_options();
    args.insert(args.end(), {"-i", tool_path_arg(intermediate)});
    add_video_only(args);
    // Stream copy does no encoding, because the intermediate already holds the final H.264 video.
    args.insert(args.end(),
                {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", tool_path_arg(output)});
    return args;
}

Status run_ffmpeg(const App& app, const std::vector<std::string>& args,
                  std::chrono::seconds limit) {
    // If the launch itself fails, the launcher's text is returned.
    auto child = app.launcher().spawn("ffmpeg", args);
    if (!child) return fail(child.error());
    // One deadline covers the whole run, not each event, so a process that keeps writing output
    // still times out.
    const auto deadline = Child::Clock::now() + limit;
    std::string errors;
    for (;;) {
        ChildEvent event = child->next_event(deadline);
        switch (event.kind) {
            case ChildEvent::Kind::Stdout:
                // Nothing on standard output is needed, so it is dropped.
                break;
            case ChildEvent::Kind::Stderr:
                errors += utf8_lossy(event.data);
                break;
            case ChildEvent::Kind::Terminated:
                if (event.exit_code == 0) return {};
                // Error output made only of whitespace counts as none.
                if (!trim_ws(errors).empty()) return fail(std::move(errors));
                return fail("ffmpeg failed");
            case ChildEvent::Kind::TimedOut:
                // Dropping the Child afterwards reaps it.
                (void)child->handle()->kill();
                return fail("ffmpeg timeout");
        }
    }
}

Status transcode_preview(const App& app, const std::filesystem::path& input,
                         const std::filesystem::path& output,
                         const std::optional<std::string>& duration, bool transport_stream,
                         std::chrono::seconds limit) {
    // Checked before launch, so a refused path never reaches ffmpeg.
    if (auto checked = check_output_path(output); !checked) return checked;
    return run_ffmpeg(app, direct_preview_args(input, output, duration, transport_stream), limit);
}

}  // namespace reelkit
