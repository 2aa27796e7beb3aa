#pragma once
#include <string>

#include "commands/convert/convert_config.h"
#include "lib/app.h"

namespace reelkit {

// Runs a whole convert-and-move job; answers its id, or the failure text.
Result<std::string> convert_and_move(App& app, const ConvertConfig& config);

}  // namespace reelkit
