/*
 * Looks up the compiled-in interface files and builds the page's Content-Security-Policy around
 * the server's port and an optional analytics origin.
 */
#include "desktop/embedded_files.h"

#include <algorithm>

namespace reelkit::desktop {

std::string_view analytics_origin() {
    return REELKIT_ANALYTICS_ORIGIN;
}

std::string content_security_policy(std::uint16_t port, std::string_view analytics) {
    const std::string p = std::to_string(port);
    std::string connect = "'self' ws://127.0.0.1:" + p + " ws://localhost:" + p;
    if (!analytics.empty()) connect += " " + std::string(analytics);
    return "default-src 'self'; connect-src " + connect +
           "; img-src 'self' data:; media-src 'self'; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'none'";
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
    if (path == "/") path = "/index.html";
    const auto files = embedded_files();
    // A linear search of the generated table by exact path.
    auto it = std::ranges::find(files, path, &EmbeddedFile::path);
    return it == files.end() ? nullptr : &*it;
}

}  // namespace reelkit::desktop
