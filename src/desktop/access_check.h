#pragma once
// Who may use the loopback server. Another local user, a web page in the user's browser or a
// DNS name rebound to 127.0.0.1 can all reach the port, so every request must show:
// - a Host header naming this server (127.0.0.1:PORT or localhost:PORT), against DNS
//   rebinding;
// - the cookie holding this run's token, which only someone who saw the printed address can
//   have obtained (GET /?token=T trades the token for the cookie);
// - for the WebSocket upgrade, an Origin equal to the server's own, against cross-site
//   WebSocket hijacking (browsers send cookies with cross-site upgrades).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelkit::desktop {

struct AccessPolicy {
    std::uint16_t port = 0;
    std::string token;  // this run's secret
};

// What one request shows; absent headers are nullopt.
struct AccessRequest {
    std::string_view method;
    std::string_view path;  // without the query
    std::optional<std::string_view> host;
    std::optional<std::string_view> cookie_header;  // the whole Cookie header
    std::optional<std::string_view> query_token;    // the "token" of the query, if any
    std::optional<std::string_view> origin;
    bool websocket_upgrade = false;
};

enum class AccessDecision {
    Allow,
    GrantCookie,  // the right token on GET /: set the cookie and redirect to /
    Refuse,       // 403, nothing done
};

AccessDecision check_access(const AccessPolicy& policy, const AccessRequest& request);

// The cookie's name carries the port: cookies are shared by every port of a host, and two
// servers of two users on one machine must not overwrite each other's.
std::string cookie_name(std::uint16_t port);
// The Set-Cookie value handed out for the token.
std::string grant_cookie_header(const AccessPolicy& policy);

}  // namespace reelkit::desktop
