#pragma once
// Reading a request's Accept-Encoding header.
#include <string_view>

namespace reelkit::desktop {

// Whether a client that sent `header` (an Accept-Encoding value) takes `coding` ("br"). A
// coding named with q=0 is refused; "*" stands for every coding not named; no header, or
// an empty one, accepts none but the identity.
bool accepts_encoding(std::string_view header, std::string_view coding);

}  // namespace reelkit::desktop
