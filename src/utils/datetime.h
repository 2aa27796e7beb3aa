#pragma once
// Date-times in the local time zone of the C library (it honours TZ), limited to the years
// 0000 to 9999 of local time.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace reelkit {

struct LocalDateTime {
    std::int64_t utc_micros;      // instant, microseconds since the Unix epoch
    std::int32_t offset_seconds;  // local UTC offset in force at that instant
    bool operator==(const LocalDateTime&) const = default;
};

Result<LocalDateTime> local_from_utc_micros(std::int64_t utc_micros);

// Strict RFC 3339 with a required offset; the fraction is truncated to microseconds and a
// leap second (:60) counts as the following second.
Result<LocalDateTime> parse_rfc3339_local(std::string_view text);

// Whole-second file times; negative times fail.
Result<LocalDateTime> local_from_file_time(std::int64_t secs_since_epoch);

// "%y-%m-%d_%H-%M" of the local wall time.
std::string format_moment_local(const LocalDateTime& value);

enum class Rounding { Nearest, TowardZero };

// base + seconds; the result carries the offset in force at the new instant.
Result<LocalDateTime> offset_date_time(const LocalDateTime& base, double seconds,
                                       Rounding rounding);

}  // namespace reelkit
