// Where the window's web view may go: its own server's origin and nothing that only looks like it.
#include "desktop/navigation_policy.h"

#include <gtest/gtest.h>

namespace reelkit::desktop {
namespace {

struct NavigationCase {
    const char* name;
    const char* uri;
    bool allowed;
};

void PrintTo(const NavigationCase& c, std::ostream* out) {
    *out << c.uri;
}

class Navigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, OnlyTheServersOwnOriginIsAllowed) {
    EXPECT_EQ(is_same_origin(GetParam().uri, server_origin(61000)), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Navigation,
    testing::Values(
        NavigationCase{"Origin", "http://127.0.0.1:61000", true},
        NavigationCase{"Root", "http://127.0.0.1:61000/", true},
        NavigationCase{"TokenQuery", "http://127.0.0.1:61000/?token=abc", true},
        NavigationCase{"Fragment", "http://127.0.0.1:61000#top", true},
        NavigationCase{"LongerPort", "http://127.0.0.1:610001/", false},  // a longer port
        NavigationCase{"ShorterPort", "http://127.0.0.1:6100/", false},   // a shorter one
        NavigationCase{"UserInfoTrick", "http://127.0.0.1:61000@evil.example/", false},
        NavigationCase{"SubdomainTrick", "http://127.0.0.1:61000.evil.example/", false},
        NavigationCase{"LocalhostName", "http://localhost:61000/", false},  // not the page's origin
        NavigationCase{"Https", "https://127.0.0.1:61000/", false},
        NavigationCase{"File", "file:///etc/passwd", false},
        NavigationCase{"AboutBlank", "about:blank", false}, NavigationCase{"Empty", "", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelkit::desktop
