#pragma once
// UTF-8 helpers for names and tool output: validation, lossy decoding, Unicode-aware
// trimming and lower-casing.
#include <string>
#include <string_view>

namespace reelkit {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subpart by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims the Unicode White_Space set from both ends; invalid bytes count as non-space.
std::string_view trim_ws(std::string_view text);

// Full lower-casing per code point through the C.UTF-8 locale; invalid bytes are kept.
std::string to_lower_unicode(std::string_view utf8);

}  // namespace reelkit
