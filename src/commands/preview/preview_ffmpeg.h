#pragma once
// The ffmpeg runs that produce a preview: the direct encode, the two stages used for transport
// streams, and the time-limited run itself.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"

namespace reelkit {

// A run that takes longer is taken to be hung and is killed.
inline constexpr std::chrono::seconds kFfmpegTimeLimit{600};

// Refuses output paths that are blank or "1" as text (trimmed): "Invalid ffmpeg output path".
Status check_output_path(const std::filesystem::path& output);

// Direct encode of the input's first video stream into an MP4 preview at most 720 lines high.
std::vector<std::string> direct_preview_args(const std::filesystem::path& input,
                                             const std::filesystem::path& output,
                                             const std::optional<std::string>& duration,
                                             bool transport_stream);
// Transport streams, first stage: encode into a Matroska intermediate with regular key frames.
std::vector<std::string> ts_encode_args(const std::filesystem::path& input,
                                        const std::filesystem::path& intermediate,
                                        const std::optional<std::string>& duration);
// Transport streams, second stage: copy the intermediate's video into the MP4 preview.
std::vector<std::string> ts_remux_args(const std::filesystem::path& intermediate,
                                       const std::filesystem::path& output);

// Runs ffmpeg to its end. Fails with the launcher's text, the whole error output of a failed
// run ("ffmpeg failed" when it wrote none), or "ffmpeg timeout" after `limit`, when the process
// is killed.
Status run_ffmpeg(const App& app, const std::vector<std::string>& args,
                  std::chrono::seconds limit = kFfmpegTimeLimit);

// Checks `output` and runs the direct encode into it. The output is normally a temporary that
// the caller holds: it is written in place, never deleted first.
Status transcode_preview(const App& app, const std::filesystem::path& input,
                         const std::filesystem::path& output,
                         const std::optional<std::string>& duration, bool transport_stream,
                         std::chrono::seconds limit = kFfmpegTimeLimit);

}  // namespace reelkit
