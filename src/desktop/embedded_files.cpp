#include "desktop/embedded_files.h"

#include <algorithm>

namespace reelkit::desktop {

std::string content_security_policy(std::uint16_t port) {
    const std::string p = std::to_string(port);
    return "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + p + " ws://localhost:" + p +
           "; img-src 'self' data:; media-src 'self'; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'none'";
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
    if (path == "/") path = "/index.html";
    const auto files = embedded_files();
    auto it = std::ranges::find(files, path, &EmbeddedFile::path);
    return it == files.end() ? nullptr : &*it;
}

}  // namespace reelkit::desktop
