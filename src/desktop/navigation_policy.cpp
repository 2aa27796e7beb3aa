#include "desktop/navigation_policy.h"

namespace reelkit::desktop {

std::string server_origin(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace reelkit::desktop
