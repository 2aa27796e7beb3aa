/*
 * Converts between instants held as UTC microseconds and local wall time. RFC 3339 parsing,
 * whole-second file times and offset arithmetic all end in local_from_utc_micros, which asks the C
 * library for the offset in force and refuses any instant whose local year falls outside 0 to
 * 9999. Formatting adds the stored offset back and splits the wall time into calendar fields with
 * chrono's civil conversions. Floor division is used throughout, so instants before the epoch land
 * on the right day and second.
 */
#include "utils/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace reelkit {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;
constexpr std::string_view kOutOfRange = "date-time out of range";

// Days since 1970-01-01 by chrono's proleptic Gregorian calendar, negative before it: 1970-01-02
// gives 1 and 1969-12-31 gives -1.
std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
    const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{month} /
                                     std::chrono::day{day}};
    return days.time_since_epoch().count();
}

std::chrono::year_month_day civil_from_days(std::int64_t days) {
    return std::chrono::year_month_day{
        std::chrono::sys_days{std::chrono::days{static_cast<std::chrono::days::rep>(days)}}};
}

// Rounds toward negative infinity, where / truncates toward zero: floor_div(-1, 1000000) is -1,
// not 0, so an instant 1 µs before the epoch falls in second -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Local offsets stay well below one day, so instants farther than that outside the local
// year range can be rejected before asking the C library.
const std::int64_t kMinUtcMicros = (days_from_civil(0, 1, 1) - 1) * kMicrosPerDay;
// The high bound is the end of 10000-01-01, one day past the last local instant of 9999, as the
// low bound is one day before 0000-01-01.
const std::int64_t kMaxUtcMicros = (days_from_civil(10000, 1, 1) + 1) * kMicrosPerDay;

// Parses exactly `count` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // A text too short for all the digits fails before reading any; on a bad digit, pos stays put
    // and value holds the digits read so far.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

Result<LocalDateTime> local_from_utc_micros(std::int64_t utc_micros) {
    // The coarse check keeps the time_t cast and the wall-time sums in range; the exact year check
    // waits until the offset is known.
    if (utc_micros < kMinUtcMicros || utc_micros > kMaxUtcMicros) {
        return fail(std::string(kOutOfRange));
    }
    // Flooring asks for the offset of the second that contains the instant: -0.5 s uses second -1,
    // not second 0.
    const std::time_t secs = static_cast<std::time_t>(floor_div(utc_micros, kMicrosPerSecond));
    std::tm local{};
    if (localtime_r(&secs, &local) == nullptr) return fail(std::string(kOutOfRange));
    // tm_gmtoff is seconds east of UTC, so adding it to the UTC instant gives local wall time.
    const auto offset = static_cast<std::int32_t>(local.tm_gmtoff);
    const std::int64_t wall = utc_micros + std::int64_t{offset} * kMicrosPerSecond;
    const int year = static_cast<int>(civil_from_days(floor_div(wall, kMicrosPerDay)).year());
    // The local year decides: the last hours of 9999-12-31 UTC already lie in 10000 in a zone east
    // of UTC and are refused.
    if (year < 0 || year > 9999) return fail(std::string(kOutOfRange));
    return LocalDateTime{utc_micros, offset};
}

Result<LocalDateTime> parse_rfc3339_local(std::string_view text) {
    const auto invalid = [&] { return fail("invalid RFC 3339 date-time: " + std::string(text)); };
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, day)) {
        return invalid();
    }
    // RFC 3339 allows a lower-case t or a space between date and time.
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
        return invalid();
    }
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, second)) {
        return invalid();
    }
    std::int64_t micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        // Digits past the sixth are read but dropped, which truncates: .1234567 gives 123456 µs.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
            if (digits < 6) micros = micros * 10 + (text[pos] - '0');
        }
        if (digits == 0) return invalid();
        // Short fractions are scaled up: .5 gives 500000 µs.
        for (; digits < 6; ++digits) micros *= 10;
    }
    int offset_seconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int off_hour = 0, off_minute = 0;
        if (!read_digits(text, pos, 2, off_hour) || !expect(text, pos, ':') ||
            !read_digits(text, pos, 2, off_minute) || off_hour > 23 || off_minute > 59) {
            return invalid();
        }
        offset_seconds = sign * (off_hour * 3600 + off_minute * 60);
    } else {
        // An offset is required: text ending after the seconds or fraction, without Z or ±hh:mm,
        // is refused.
        return invalid();
    }
    if (pos != text.size()) return invalid();

    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // date.ok() refuses dates that do not exist, such as 2023-02-29; a second of 60 passes and,
    // added as plain seconds, 23:59:60Z becomes 00:00:00 of the next day.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return invalid();

    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t secs =
        days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
    return local_from_utc_micros(secs * kMicrosPerSecond + micros);
}

Result<LocalDateTime> local_from_file_time(std::int64_t secs_since_epoch) {
    if (secs_since_epoch < 0) return fail("file time lies before the Unix epoch");
    std::int64_t micros = 0;
    // Seconds beyond about 9.2e12 overflow when scaled to microseconds and fail here instead of
    // wrapping.
    if (__builtin_mul_overflow(secs_since_epoch, kMicrosPerSecond, &micros)) {
        return fail(std::string(kOutOfRange));
    }
    return local_from_utc_micros(micros);
}

std::string format_moment_local(const LocalDateTime& value) {
    const std::int64_t wall =
        value.utc_micros + std::int64_t{value.offset_seconds} * kMicrosPerSecond;
    const std::int64_t days = floor_div(wall, kMicrosPerDay);
    // Floored days keep secs_of_day within 0..86399 before the epoch too: a wall time of -1 µs
    // gives day -1 and second 86399, 1969-12-31 23:59.
    const std::int64_t secs_of_day = (wall - days * kMicrosPerDay) / kMicrosPerSecond;
    const std::chrono::year_month_day date = civil_from_days(days);
    const int year = static_cast<int>(date.year());
    char text[32];
    // The year is cut to two digits and folded into 0..99 so the printed number is never negative:
    // 2024 prints as 24, 2005 as 05.
    std::snprintf(text, sizeof text, "%02d-%02u-%02u_%02d-%02d", ((year % 100) + 100) % 100,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(secs_of_day / 3600), static_cast<int>(secs_of_day / 60 % 60));
    return text;
}

Result<LocalDateTime> offset_date_time(const LocalDateTime& base, double seconds,
                                       Rounding rounding) {
    double scaled = seconds * 1e6;
    // Applied to microseconds: a scaled 2.5 becomes 3 with Nearest and 2 with TowardZero, and -2.5
    // becomes -3 or -2.
    scaled = rounding == Rounding::Nearest ? std::round(scaled) : std::trunc(scaled);
    std::int64_t delta = 0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // NaN means no shift, and values beyond the int64 range saturate, so the cast below only
    // receives doubles it can represent; a saturated delta then fails in the addition or in the
    // range check.
    if (std::isnan(scaled)) {
        delta = 0;
    } else if (scaled >= kLimit) {
        delta = std::numeric_limits<std::int64_t>::max();
    } else if (scaled <= -kLimit) {
        delta = std::numeric_limits<std::int64_t>::min();
    } else {
        delta = static_cast<std::int64_t>(scaled);
    }
    std::int64_t sum = 0;
    if (__builtin_add_overflow(base.utc_micros, delta, &sum)) {
        return fail(std::string(kOutOfRange));
    }
    return local_from_utc_micros(sum);
}

}  // namespace reelkit
