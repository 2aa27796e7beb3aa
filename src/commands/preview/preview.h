#pragma once
#include <string>

#include "lib/app.h"

namespace reelkit {

inline constexpr const char* kPreviewFinishEvent = "preview:finish";

// Answers the path of a playable low-resolution copy of the video at `input_path`, from the
// cache when a valid one is there, else made by one ffmpeg production shared by all concurrent
// requests for the same preview. A preview is written under a temporary name and moved into
// place only once it has been checked, so an interrupted run never leaves one to be served.
// Sends "preview:finish" except on the early failures (cache folder, input status, probe).
Result<std::string> prepare_preview(App& app, const std::string& input_path);

}  // namespace reelkit
