#pragma once
#include <string>

#include "lib/app.h"

namespace reelkit {

// Answers the path of a playable low-resolution copy of the video at `input_path`.
Result<std::string> prepare_preview(App& app, const std::string& input_path);

}  // namespace reelkit
