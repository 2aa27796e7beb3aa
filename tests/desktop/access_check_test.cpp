/*
 * Drives check_access through a table of requests against a policy for port 4321 and a fixed
 * token. Requests start from a page load carrying the matching cookie, or from a WebSocket upgrade
 * on /ipc, and each case changes one or two fields.
 */
#include "desktop/access_check.h"

#include <gtest/gtest.h>

namespace reelkit::desktop {
namespace {

// The cookie below is named after the policy's port and carries its token.
const AccessPolicy kPolicy{4321, "0123456789abcdef0123456789abcdef"};
constexpr std::string_view kCookie = "reelkit_4321=0123456789abcdef0123456789abcdef";

struct Case {
    const char* name;
    AccessRequest request;
    AccessDecision expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A GET of / with the accepted Host and, unless told otherwise, the valid cookie; pass
// std::nullopt to send no Cookie header.
AccessRequest page(std::optional<std::string_view> cookie = kCookie) {
    AccessRequest request;
    request.method = "GET";
    request.path = "/";
    request.host = "127.0.0.1:4321";
    request.cookie_header = cookie;
    return request;
}

// The upgrade request the page makes, with the valid cookie and the given Origin.
AccessRequest socket(std::optional<std::string_view> origin) {
    auto request = page();
    request.path = "/ipc";
    request.origin = origin;
    request.websocket_upgrade = true;
    return request;
}

template <class F>
AccessRequest with(AccessRequest request, F change) {
    change(request);
    return request;
}

class AccessCheck : public testing::TestWithParam<Case> {};

TEST_P(AccessCheck, Decides) {
    EXPECT_EQ(check_access(kPolicy, GetParam().request), GetParam().expected);
}

const Case kCases[] = {
    {"TokenOnRootGrantsCookie",
     with(page(std::nullopt), [](auto& r) { r.query_token = kPolicy.token; }),
     AccessDecision::GrantCookie},
    {"WrongTokenRefused",
     with(page(std::nullopt), [](auto& r) { r.query_token = "0123456789abcdef0123456789abcdee"; }),
     AccessDecision::Refuse},
    {"WrongTokenRefusedEvenWithCookie", with(page(), [](auto& r) { r.query_token = "nope"; }),
     AccessDecision::Refuse},
    {"TokenByPostRefused",
     with(page(std::nullopt),
          [](auto& r) {
              // Only the method differs from the granting case.
              r.method = "POST";
              r.query_token = kPolicy.token;
          }),
     AccessDecision::Refuse},
    {"NoCookieRefused", page(std::nullopt), AccessDecision::Refuse},
    {"CookieAllowed", page(), AccessDecision::Allow},
    {"CookieAmongOthersAllowed", page("a=1; reelkit_4321=0123456789abcdef0123456789abcdef; b=2"),
     AccessDecision::Allow},
    {"CookieOfAnotherPortRefused", page("reelkit_4322=0123456789abcdef0123456789abcdef"),
     AccessDecision::Refuse},
    {"WrongCookieValueRefused", page("reelkit_4321=0123456789abcdef0123456789abcdeX"),
     AccessDecision::Refuse},
    {"LocalhostHostAllowed", with(page(), [](auto& r) { r.host = "localhost:4321"; }),
     AccessDecision::Allow},
    {"RebindingHostRefused", with(page(), [](auto& r) { r.host = "evil.example:4321"; }),
     AccessDecision::Refuse},
    {"OtherPortHostRefused", with(page(), [](auto& r) { r.host = "127.0.0.1:80"; }),
     AccessDecision::Refuse},
    {"MissingHostRefused", with(page(), [](auto& r) { r.host = std::nullopt; }),
     AccessDecision::Refuse},
    {"TokenWithWrongHostRefused",
     with(page(std::nullopt),
          [](auto& r) {
              // A correct token does not outweigh a foreign Host.
              r.host = "evil.example:4321";
              r.query_token = kPolicy.token;
          }),
     AccessDecision::Refuse},
    {"AssetNeedsCookie", with(page(std::nullopt), [](auto& r) { r.path = "/asset/%2Fx.mp4"; }),
     AccessDecision::Refuse},
    {"SocketFromOwnOriginAllowed", socket("http://127.0.0.1:4321"), AccessDecision::Allow},
    {"SocketFromForeignOriginRefused", socket("http://evil.example"), AccessDecision::Refuse},
    {"SocketFromOtherHostNameOfUsRefused", socket("http://localhost:4321"), AccessDecision::Refuse},
    {"SocketWithoutOriginRefused", socket(std::nullopt), AccessDecision::Refuse},
    {"SocketWithoutCookieRefused",
     with(socket("http://127.0.0.1:4321"), [](auto& r) { r.cookie_header = std::nullopt; }),
     AccessDecision::Refuse},
};

INSTANTIATE_TEST_SUITE_P(Table, AccessCheck, testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelkit::desktop
