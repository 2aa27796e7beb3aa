/*
 * Decides whether a request to the local desktop server is served, using a per-port token. Every
 * request must name the server's own loopback host and port in Host. A GET of "/" that carries the
 * correct token in its query earns GrantCookie, and grant_cookie_header builds that cookie. Other
 * requests must present the cookie, and a WebSocket upgrade must also come from the page's own
 * origin.
 */
#include "desktop/access_check.h"

namespace reelkit::desktop {
namespace {

// Takes the same time wherever the texts differ, so the token cannot be guessed byte by byte.
bool same_secret(std::string_view a, std::string_view b) {
    // The early return shows only the length in timing, never where the contents differ.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // OR-ing every XOR runs the loop to the end instead of stopping at the first difference.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = trim(header.substr(0, end));
        auto eq = pair.find('=');
        // The first cookie with that name wins, and names are compared exactly, case included.
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) {
            return trim(pair.substr(eq + 1));
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool is_own_host(const AccessPolicy& policy, std::string_view host) {
    const std::string port = std::to_string(policy.port);
    // Only these exact forms match, such as "localhost:8080" for port 8080; "[::1]:8080" or a host
    // without a port is refused.
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

}  // namespace

std::string cookie_name(std::uint16_t port) {
    return "reelkit_" + std::to_string(port);
}

std::string grant_cookie_header(const AccessPolicy& policy) {
    return cookie_name(policy.port) + "=" + policy.token + "; Path=/; HttpOnly; SameSite=Strict";
}

AccessDecision check_access(const AccessPolicy& policy, const AccessRequest& request) {
    if (!request.host || !is_own_host(policy, *request.host)) return AccessDecision::Refuse;
    // A query token on any other path, or on an upgrade, is ignored, and the cookie is checked
    // instead.
    if (request.query_token && request.path == "/" && !request.websocket_upgrade) {
        // A query token on "/" with any method but GET, or a wrong token, is refused outright
        // rather than falling through to the cookie check.
        if (request.method != "GET" || !same_secret(*request.query_token, policy.token)) {
            return AccessDecision::Refuse;
        }
        return AccessDecision::GrantCookie;
    }
    if (!request.cookie_header) return AccessDecision::Refuse;
    auto cookie = cookie_value(*request.cookie_header, cookie_name(policy.port));
    if (!cookie || !same_secret(*cookie, policy.token)) return AccessDecision::Refuse;
    if (request.websocket_upgrade) {
        // The page's origin is the address it was loaded from, which the Host names.
        if (!request.origin || *request.origin != "http://" + std::string(*request.host)) {
            return AccessDecision::Refuse;
        }
    }
    return AccessDecision::Allow;
}

}  // namespace reelkit::desktop
