#pragma once
#include <string>

#include "commands/cut_moments/cut_moments_config.h"
#include "lib/app.h"

namespace reelkit {

// Runs a whole cut-moments job; answers its id, or the failure text.
Result<std::string> cut_moments(App& app, const CutMomentsConfig& config);

}  // namespace reelkit
