#pragma once
// Where the window's web view may go: only pages of its own server. Anything else (another
// site, another port, a file, a look-alike such as http://127.0.0.1:PORT@elsewhere) is refused.
#include <cstdint>
#include <string>
#include <string_view>

namespace reelkit::desktop {

// "http://127.0.0.1:PORT"
std::string server_origin(std::uint16_t port);

// True when `uri` is on `origin`: the origin itself, or followed by a path, query or fragment.
bool is_same_origin(std::string_view uri, std::string_view origin);

}  // namespace reelkit::desktop
