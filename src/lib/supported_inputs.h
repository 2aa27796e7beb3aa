#pragma once
// The video file extensions that the jobs accept as inputs.
#include <string_view>

namespace reelkit {

// Exact, case-sensitive; callers pass the lower-cased extension.
bool is_supported_input_ext(std::string_view ext);

}  // namespace reelkit
