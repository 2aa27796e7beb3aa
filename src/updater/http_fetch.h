#pragma once
// One HTTP GET through libcurl for the updater: HTTPS with the system's certificates (plain
// HTTP only to a loopback address), redirects followed under the same rule, a connect time-out,
// a stall time-out and a size limit. Proxies follow the system's usual variables.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace reelkit::updater {

struct FetchLimits {
    std::uint64_t max_bytes = 0;
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds stall_timeout{30};  // no byte at all for this long fails the transfer
    int max_redirects = 5;
};

// Receives the body of a 200 answer. `started` runs once before the first piece (and also for
// an empty body) with the announced length, when there is one. A failure stops the transfer
// and becomes its answer.
struct FetchSink {
    std::function<Status(std::optional<std::uint64_t> content_length)> started;
    std::function<Status(std::span<const std::uint8_t> piece)> piece;
};

// Nothing when `url` may be fetched; else why not.
std::optional<std::string> refuse_url(std::string_view url);

// The final status code: 200 (the body went to `sink`) or another 2xx without a redirect, whose
// body is dropped. Any other status, a refused address, a network failure, a time-out or a body
// over the limit is a failure whose text names the address.
Result<long> http_get(const std::string& url, const FetchLimits& limits, const FetchSink& sink);

}  // namespace reelkit::updater
