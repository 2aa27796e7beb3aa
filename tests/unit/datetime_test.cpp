/*
 * Tests the date-time helpers: RFC 3339 parsing into a UTC microsecond count plus a zone offset,
 * the local year limits 0000 to 9999, conversion from file times, the two-digit minute-resolution
 * format, and shifting by fractional seconds. Most tests first pin the process zone with
 * ScopedTimeZone, because the resulting offset_seconds and the local fields depend on it. Each
 * expected value is an exact microsecond count, so rounding and truncation differences show up.
 */
#include "utils/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "scoped_env.h"

namespace reelkit {
namespace {

// The failure text, or empty on success.
template <class T>
std::string error_text(const Result<T>& result) {
    // Calls error() only on failure, so success compares as an empty string in EXPECT_EQ checks
    // against a message.
    return result ? std::string() : result.error();
}

// Being int64_t, it widens int literals such as 1709288130 before multiplying, so the products
// never overflow int.
constexpr std::int64_t kMicros = 1'000'000;

using test::ScopedTimeZone;

// A parse failure is recorded without aborting, and {0, 0} is returned so that table-driven loops
// still check their remaining rows.
LocalDateTime parse_ok(const std::string& text) {
    auto value = parse_rfc3339_local(text);
    EXPECT_TRUE(value.has_value()) << text << ": " << error_text(value);
    return value.value_or(LocalDateTime{0, 0});
}

TEST(DateTimeParse, AcceptsRfc3339WithOffset) {
    ScopedTimeZone tz("UTC");
    struct Case {
        std::string text;
        std::int64_t utc_micros;
    };
    // Under UTC every row must come back with offset 0 whatever offset the text carried: lowercase
    // t and z, a space separator, -05:15 and -00:00 all give the same instant. Digits past the
    // sixth fraction digit are cut, not rounded (.1234569 gives 123456), and second 60 is
    // accepted.
    const Case cases[] = {
        {"2024-03-01T10:15:30.000000Z", 1709288130 * kMicros},
        {"2024-03-01t10:15:30z", 1709288130 * kMicros},
        {"2024-03-01 11:15:30+01:00", 1709288130 * kMicros},
        {"2024-03-01T05:00:30-05:15", 1709288130 * kMicros},
        {"2024-03-01T10:15:30-00:00", 1709288130 * kMicros},
        {"1985-04-12T23:20:50.52Z", 482196050 * kMicros + 520000},
        {"1985-04-12T23:20:50.1234569Z", 482196050 * kMicros + 123456},  // truncated
        {"1985-04-12T23:20:50.000000000000000000001Z", 482196050 * kMicros},
        {"1990-12-31T23:59:60Z", 662688000 * kMicros},  // leap second
        {"2024-02-29T00:00:00Z", 1709164800 * kMicros},
        {"1969-12-31T23:59:59.5Z", -500000},
        {"0000-01-01T00:00:00Z", -62167219200 * kMicros},
        {"9999-12-31T23:59:59.999999Z", 253402300799 * kMicros + 999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const LocalDateTime value = parse_ok(c.text);
        EXPECT_EQ(value.utc_micros, c.utc_micros);
        EXPECT_EQ(value.offset_seconds, 0);
    }
}

TEST(DateTimeParse, RejectsMalformedOrIncompleteText) {
    ScopedTimeZone tz("UTC");
    // Rejects missing or short fields, offsets without a colon or minutes, out-of-range fields,
    // impossible days (1900 is not a leap year), surrounding spaces and a leading sign.
    for (const char* text : {
             "",
             "2024-03-01T10:15:30",  // no offset
             "2024-03-01",
             "2024-03-01T10:15Z",
             "2024-03-01T10:15:30.Z",
             "2024-03-01T10:15:30+0100",
             "2024-03-01T10:15:30+01",
             "2024-03-01T10:15:30+24:00",
             "2024-03-01T10:15:30+01:60",
             "2024-03-01X10:15:30Z",
             "2024-3-01T10:15:30Z",
             "24-03-01T10:15:30Z",
             " 2024-03-01T10:15:30Z",
             "2024-03-01T10:15:30Z ",
             "2024-03-01T10:15:30ZZ",
             "2023-02-29T00:00:00Z",
             "1900-02-29T00:00:00Z",
             "2024-04-31T00:00:00Z",
             "2024-13-01T00:00:00Z",
             "2024-00-10T00:00:00Z",
             "2024-01-00T00:00:00Z",
             "2024-03-01T24:00:00Z",
             "2024-03-01T10:60:00Z",
             "2024-03-01T10:15:61Z",
             "+2024-03-01T10:15:30Z",
         }) {
        EXPECT_FALSE(parse_rfc3339_local(text).has_value()) << text;
    }
}

TEST(DateTimeParse, ConvertsToTheLocalZone) {
    // The offset is the zone's offset at that instant: 3600 in March and 7200 in July, and the
    // format shows 11:15 local wall time.
    ScopedTimeZone tz("Europe/Berlin");
    const LocalDateTime value = parse_ok("2024-03-01T10:15:30.000000Z");
    EXPECT_EQ(value.offset_seconds, 3600);
    EXPECT_EQ(format_moment_local(value), "24-03-01_11-15");
    EXPECT_EQ(parse_ok("2024-07-01T10:15:30Z").offset_seconds, 7200);
}

TEST(DateTimeRange, LocalYearsOutside0000To9999Fail) {
    {
        ScopedTimeZone tz("UTC");
        // The top limit is the last microsecond of 9999-12-31. One microsecond more fails with the
        // message, and both int64 extremes fail rather than overflow.
        EXPECT_TRUE(local_from_utc_micros(253402300799 * kMicros + 999999).has_value());
        EXPECT_EQ(error_text(local_from_utc_micros(253402300800 * kMicros)),
                  "date-time out of range");
        EXPECT_FALSE(local_from_utc_micros(-62167219200 * kMicros - 1).has_value());
        // 00:30 at +01:00 is 23:30 UTC in year -1, so under UTC it is out of range. In the +01
        // zone below it is back in year 0000 and passes.
        EXPECT_FALSE(parse_rfc3339_local("0000-01-01T00:30:00+01:00").has_value());
        EXPECT_FALSE(local_from_utc_micros(std::numeric_limits<std::int64_t>::min()).has_value());
        EXPECT_FALSE(local_from_utc_micros(std::numeric_limits<std::int64_t>::max()).has_value());
    }
    {
        // The limit applies to local time: 23:30 UTC on the last day is already year 10000.
        ScopedTimeZone tz("<+01>-1");
        // In the POSIX TZ form, "<+01>-1" means one hour ahead of UTC.
        EXPECT_FALSE(parse_rfc3339_local("9999-12-31T23:30:00Z").has_value());
        EXPECT_TRUE(parse_rfc3339_local("0000-01-01T00:30:00+01:00").has_value());
    }
}

TEST(DateTimeFileTime, ConvertsWholeSecondsAndRejectsNegatives) {
    ScopedTimeZone tz("UTC");
    const auto epoch = local_from_file_time(0);
    ASSERT_TRUE(epoch.has_value());
    EXPECT_EQ(*epoch, (LocalDateTime{0, 0}));
    EXPECT_EQ(format_moment_local(*epoch), "70-01-01_00-00");
    EXPECT_EQ(local_from_file_time(1709288130)->utc_micros, 1709288130 * kMicros);
    // Only non-negative seconds convert, and the largest int64 second count cannot be scaled to
    // microseconds, so it fails.
    EXPECT_FALSE(local_from_file_time(-1).has_value());
    EXPECT_FALSE(local_from_file_time(std::numeric_limits<std::int64_t>::max()).has_value());
}

TEST(DateTimeFormat, DropsSecondsAndUsesTwoDigitFields) {
    struct Case {
        LocalDateTime value;
        std::string text;
    };
    // No zone is set here, because formatting uses the offset stored in each value. For example,
    // 2000-01-01 00:00 UTC with offset -60 prints as 99-12-31_23-59, and -500000 µs floors to
    // second -1.
    const Case cases[] = {
        {{parse_ok("2024-03-07T09:05:59.999999Z").utc_micros, 0}, "24-03-07_09-05"},
        {{parse_ok("2024-03-07T09:05:59Z").utc_micros, -3 * 3600}, "24-03-07_06-05"},
        {{-500000, 0}, "69-12-31_23-59"},  // before the epoch: floor, not truncation
        {{parse_ok("2000-01-01T00:00:00Z").utc_micros, -60}, "99-12-31_23-59"},
        {{parse_ok("0005-01-01T00:00:00Z").utc_micros, 0}, "05-01-01_00-00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_moment_local(c.value), c.text);
}

TEST(DateTimeOffset, RoundsOrTruncatesMicroseconds) {
    ScopedTimeZone tz("UTC");
    const LocalDateTime base = parse_ok("2023-12-31T23:59:30Z");
    struct Case {
        double seconds;
        Rounding rounding;
        std::int64_t delta_micros;
        std::string text;
    };
    // 29.9999996 s is 29999999.6 µs: Nearest gives 30000000 and TowardZero gives 29999999.
    // 23:59:30 minus 30.0000006 s is -30000001 µs, which lands before 23:59 and prints minute 58.
    // NaN is treated as a zero shift.
    const Case cases[] = {
        {0.0, Rounding::TowardZero, 0, "23-12-31_23-59"},
        {45.0, Rounding::Nearest, 45000000, "24-01-01_00-00"},
        {29.9999996, Rounding::Nearest, 30000000, "24-01-01_00-00"},
        {29.9999994, Rounding::Nearest, 29999999, "23-12-31_23-59"},
        {29.9999996, Rounding::TowardZero, 29999999, "23-12-31_23-59"},
        {-29.9999996, Rounding::Nearest, -30000000, "23-12-31_23-59"},
        {-30.0000004, Rounding::TowardZero, -30000000, "23-12-31_23-59"},
        {-30.0000006, Rounding::Nearest, -30000001, "23-12-31_23-58"},
        {std::nan(""), Rounding::Nearest, 0, "23-12-31_23-59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto value = offset_date_time(base, c.seconds, c.rounding);
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_EQ(value->utc_micros - base.utc_micros, c.delta_micros);
        EXPECT_EQ(format_moment_local(*value), c.text);
    }
}

TEST(DateTimeOffset, FailsOutsideTheRepresentableRange) {
    ScopedTimeZone tz("UTC");
    const LocalDateTime base = parse_ok("2023-12-31T23:59:30Z");
    // 1e12 s is 1e18 µs, which fits in int64 but passes year 9999. 1e300 and infinity do not fit
    // at all, and all of them give the same message.
    for (double seconds : {1e12, -1e12, 1e300, -1e300, HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(error_text(offset_date_time(base, seconds, Rounding::Nearest)),
                  "date-time out of range")
            << seconds;
    }
    const LocalDateTime near_max{std::numeric_limits<std::int64_t>::max() - 5, 0};
    // Adding one second to near_max would overflow int64, so the call has to fail instead.
    EXPECT_FALSE(offset_date_time(near_max, 1.0, Rounding::Nearest).has_value());
}

TEST(DateTimeOffset, TakesTheOffsetInForceAtTheResult) {
    ScopedTimeZone tz("Europe/Berlin");
    // 01:30 CET; clocks jump from 02:00 to 03:00 on that night.
    const LocalDateTime base = parse_ok("2024-03-31T01:30:00+01:00");
    EXPECT_EQ(base.offset_seconds, 3600);
    // The offset is recomputed at the result: 01:30 CET plus one hour lands at 03:30 with 7200.
    const auto later = offset_date_time(base, 3600.0, Rounding::Nearest);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->offset_seconds, 7200);
    EXPECT_EQ(format_moment_local(*later), "24-03-31_03-30");

    // And back in autumn: 02:30 CEST plus one hour is 02:30 CET.
    const auto autumn =
        offset_date_time(parse_ok("2024-10-27T02:30:00+02:00"), 3600.0, Rounding::TowardZero);
    // 02:30 CEST plus one hour prints the same wall clock but has offset 3600, so formatted text
    // alone can repeat across the autumn change.
    ASSERT_TRUE(autumn.has_value());
    EXPECT_EQ(autumn->offset_seconds, 3600);
    EXPECT_EQ(format_moment_local(*autumn), "24-10-27_02-30");
}

}  // namespace
}  // namespace reelkit
