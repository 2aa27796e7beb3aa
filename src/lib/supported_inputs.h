#pragma once
// The video file extensions that the jobs accept as inputs.
#include <string_view>

namespace reelkit {

// Exact, case-sensitive; callers pass the lower-cased extension.
bool is_supported_input_ext(std::string_view ext);

// "ts", "mts" and "m2ts": MPEG transport streams, which need special handling.
bool is_transport_stream_ext(std::string_view lower_ext);

}  // namespace reelkit
