// What the page may load and connect to, with and without an analytics endpoint.
#include <gtest/gtest.h>

#include <string>

#include "desktop/embedded_files.h"

namespace reelkit::desktop {
namespace {

std::string connect_sources(const std::string& policy) {
    // Takes the text from "connect-src " up to the next ';', or to the end when none follows,
    // since substr clamps the count.
    const auto start = policy.find("connect-src ");
    return policy.substr(start, policy.find(';', start) - start);
}

TEST(ContentSecurityPolicy, ConnectsToTheServerOnlyWithoutAnAnalyticsEndpoint) {
    // The server's port appears in ws sources for both host names.
    EXPECT_EQ(connect_sources(content_security_policy(8123)),
              "connect-src 'self' ws://127.0.0.1:8123 ws://localhost:8123");
}

TEST(ContentSecurityPolicy, AddsTheAnalyticsEndpointToConnectionsAndNothingElse) {
    const std::string with = content_security_policy(8123, "https://api.eu.amplitude.com");
    EXPECT_EQ(connect_sources(with),
              "connect-src 'self' ws://127.0.0.1:8123 ws://localhost:8123 "
              "https://api.eu.amplitude.com");
    // First and last occurrence coincide, so the endpoint appears once, in connect-src only.
    EXPECT_EQ(with.find("amplitude"), with.rfind("amplitude"));
}

}  // namespace
}  // namespace reelkit::desktop
