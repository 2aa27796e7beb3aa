/*
 * Tests the parsing and reporting of ffmpeg progress. handle_progress_kv reads key=value lines
 * from ffmpeg's progress output, and handle_stderr_stats reads tokens from its stderr statistics
 * lines. Both update one FfmpegProgress: out time, total size, and size samples that yield a KiB/s
 * rate. item_progress_us and job_percentage then turn that state and a ProgressContext into a
 * job-wide percentage. apply_end_rule marks an item complete, and progress_payload and
 * closing_progress_payload build the JSON sent out. The file also covers the number helpers and
 * LineSplitter, which turns raw byte chunks into the trimmed lines these parsers consume. Every
 * call takes an explicit time point, so rates are computed from fixed instants.
 */
#include "utils/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "utils/line_splitter.h"

namespace reelkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An arbitrary fixed instant; the parsers only look at differences.
const Clock::time_point kT0 = Clock::time_point{} + 1h;
// Cases that expect this value assert that the line left out_time_us untouched.
constexpr double kUnchanged = 7.0;  // out time preset before each line
// The largest uint64, used for overflow and saturation cases.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct KvCase {
    std::string line;
    double out_time_us;
};

// gtest prints the parameter with this in failure messages and test listings.
void PrintTo(const KvCase& c, std::ostream* os) {
    *os << c.line;
}

class ProgressKvOutTime : public testing::TestWithParam<KvCase> {};

TEST_P(ProgressKvOutTime, SetsOrKeepsOutTime) {
    FfmpegProgress state;
    state.out_time_us = kUnchanged;
    handle_progress_kv(state, GetParam().line, kT0);
    EXPECT_DOUBLE_EQ(state.out_time_us, GetParam().out_time_us);
}

// Worked example: "out_time=00:01:02.5" is 0 h, 1 min and 2.5 s, so 62.5 s or 62'500'000 µs.
// Fractions past six digits are cut, not rounded: 1.1234567 s gives 1'123'456. Keys and values are
// trimmed of spaces, tabs and the Unicode spaces shown, and a single plus sign is allowed.
// Negatives, N/A, two fields, stray characters, inner spaces, an empty value, overflow by one, an
// extra '=', a missing '=' and unknown keys all leave the state alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressKvOutTime,
    testing::Values(
        // ffmpeg names one of them milliseconds, but both carry microseconds.
        KvCase{"out_time_ms=1500000", 1'500'000}, KvCase{"out_time_us=1500000", 1'500'000},
        KvCase{" out_time_us \t=  +42 ", 42},
        KvCase{"out_time_us=\u00a0"
               "99\u3000",
               99},
        KvCase{"out_time_us=18446744073709551615", 18446744073709551615.0},
        KvCase{"out_time=00:01:02.5", 62'500'000}, KvCase{"out_time=00:00:01.1234567", 1'123'456},
        KvCase{"out_time=01:00:03", 3'603'000'000}, KvCase{"out_time=00:00:01.", 1'000'000},
        KvCase{"out_time=00:00:01:99.25", 1'250'000},
        // Values that do not read leave the state alone.
        KvCase{"out_time=-00:00:00.040000", kUnchanged}, KvCase{"out_time=N/A", kUnchanged},
        KvCase{"out_time=00:01.5", kUnchanged}, KvCase{"out_time=00:00:01.12a", kUnchanged},
        KvCase{"out_time=00: 00:01.5", kUnchanged}, KvCase{"out_time_us=N/A", kUnchanged},
        KvCase{"out_time_us=-5", kUnchanged}, KvCase{"out_time_us=", kUnchanged},
        KvCase{"out_time_us=+", kUnchanged}, KvCase{"out_time_us=18446744073709551616", kUnchanged},
        KvCase{"out_time_us=5=6", kUnchanged}, KvCase{"out_time_us 1500", kUnchanged},
        KvCase{"out_time_usec=5", kUnchanged}, KvCase{"frame=5", kUnchanged}));

// The value is everything after the first '=', trimmed; later '=' signs belong to the value.
TEST(ProgressKv, ProgressValueIsTextAfterFirstEquals) {
    FfmpegProgress state;
    handle_progress_kv(state, "progress = continue", kT0);
    EXPECT_EQ(state.progress, "continue");
    handle_progress_kv(state, "progress=a=b", kT0);
    EXPECT_EQ(state.progress, "a=b");
}

// The first size sample has nothing to compare against, so the rate stays 0. An unreadable size
// changes neither the size nor the sample point.
TEST(ProgressKv, FirstTotalSizeSamplesWithoutRate) {
    FfmpegProgress state;
    handle_progress_kv(state, "total_size=4096", kT0);
    EXPECT_EQ(state.total_size, 4096u);
    EXPECT_EQ(state.rate_kibps, 0.0);
    EXPECT_EQ(state.last_sample, kT0);
    EXPECT_EQ(state.last_size, 4096u);

    handle_progress_kv(state, "total_size=N/A", kT0 + 1s);
    EXPECT_EQ(state.total_size, 4096u);
    EXPECT_EQ(state.last_sample, kT0);
}

struct RateCase {
    Clock::duration later;
    std::uint64_t first;
    std::uint64_t second;
    double kibps;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.first << " then " << c.second << " bytes "
        << std::chrono::duration<double>(c.later).count() << " s later";
}

class ProgressRate : public testing::TestWithParam<RateCase> {};

// The rate is the growth in KiB divided by the seconds between samples. For the first case, (5120
// - 1024) / 1024 = 4 KiB over 2 s gives 2.0.
TEST_P(ProgressRate, GrowthOverIntervalOfTwoSamples) {
    const RateCase& c = GetParam();
    FfmpegProgress state;
    handle_progress_kv(state, "total_size=" + std::to_string(c.first), kT0);
    handle_progress_kv(state, "total_size=" + std::to_string(c.second), kT0 + c.later);
    EXPECT_DOUBLE_EQ(state.rate_kibps, c.kibps);
    EXPECT_EQ(state.last_sample, kT0 + c.later);
    EXPECT_EQ(state.last_size, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ProgressRate,
    testing::Values(RateCase{2s, 1024, 5120, 2.0}, RateCase{250ms, 0, 1024, 4.0},
                    // The interval never drops below a millisecond, backwards clocks included.
                    RateCase{0s, 0, 1024, 1000.0}, RateCase{-5s, 0, 1024, 1000.0},
                    RateCase{1us, 0, 1024, 1000.0},
                    // A shrinking size is no growth.
                    RateCase{1s, 5120, 1024, 0.0}));

// One stderr line and its expected effect: is_stats is the return value, and bytes is the size
// sampled, if any.
struct StatsCase {
    std::string line;
    bool is_stats;
    std::optional<std::uint64_t> bytes;  // nullopt: no size read
    double out_time_us;
};

void PrintTo(const StatsCase& c, std::ostream* os) {
    *os << c.line;
}

class StderrStats : public testing::TestWithParam<StatsCase> {};

TEST_P(StderrStats, ReadsSizeAndTimeTokens) {
    const StatsCase& c = GetParam();
    FfmpegProgress state;
    state.out_time_us = kUnchanged;
    // Stats parsing must not record anything as an error line, whatever the return value.
    EXPECT_EQ(handle_stderr_stats(state, c.line, kT0), c.is_stats);
    EXPECT_EQ(state.last_sample.has_value(), c.bytes.has_value());
    EXPECT_EQ(state.total_size, c.bytes.value_or(0));
    EXPECT_DOUBLE_EQ(state.out_time_us, c.out_time_us);
    EXPECT_FALSE(state.last_error_line.has_value());
}

// Sizes are read only from a single size=<number>kB token, times 1024: 2048kB gives 2'097'152 and
// 1.5kB gives 1536. A KiB suffix is not read, a negative size gives 0, and a huge one saturates to
// kMax. A time needs exactly three fields. A token such as y=ftime=... is not a time. The last two
// lines have no key=value token and are reported as not stats.
INSTANTIATE_TEST_SUITE_P(
    Lines, StderrStats,
    testing::Values(
        // "size=" and "2048kB" are separate tokens here, so only the time reads.
        StatsCase{
            "frame=  250 fps=0.0 q=-1.0 size=    2048kB time=00:00:10.00 bitrate=1677.7kbits/s",
            true, std::nullopt, 10'000'000},
        StatsCase{"size=2048kB time=00:00:10.00", true, 2'097'152, 10'000'000},
        StatsCase{"size=1.5kB", true, 1536, kUnchanged},
        StatsCase{"size=2048KiB time=N/A", true, std::nullopt, kUnchanged},
        StatsCase{"size=-5kB", true, 0, kUnchanged},
        StatsCase{"size=1e30kB", true, kMax, kUnchanged},
        StatsCase{"Lsize=100kB", true, std::nullopt, kUnchanged},
        StatsCase{"size=N/A time=N/A", true, std::nullopt, kUnchanged},
        StatsCase{"time=01:00:00.5", true, std::nullopt, 3'600'500'000},
        StatsCase{"time=1:2", true, std::nullopt, kUnchanged},
        StatsCase{"time=0:0:1:2", true, std::nullopt, kUnchanged},
        StatsCase{"\t size=10kB\u3000time=00:00:01\u00a0", true, 10'240, 1'000'000},
        StatsCase{"x=1 y=ftime=00:00:01", true, std::nullopt, kUnchanged},
        StatsCase{"Conversion failed!", false, std::nullopt, kUnchanged},
        StatsCase{"", false, std::nullopt, kUnchanged}));

// A stderr time only raises out_time (5 s is ignored at 8 s, while 9 s is taken), but the progress
// key sets whatever value it reads.
TEST(StderrStats, TimeNeverLowersOutTimeButOutTimeKeyDoes) {
    FfmpegProgress state;
    handle_progress_kv(state, "out_time_us=8000000", kT0);
    EXPECT_TRUE(handle_stderr_stats(state, "time=00:00:05.00", kT0));
    EXPECT_DOUBLE_EQ(state.out_time_us, 8'000'000);
    EXPECT_TRUE(handle_stderr_stats(state, "time=00:00:09.00", kT0));
    EXPECT_DOUBLE_EQ(state.out_time_us, 9'000'000);
    handle_progress_kv(state, "out_time=00:00:05.000000", kT0);
    EXPECT_DOUBLE_EQ(state.out_time_us, 5'000'000);
}

// Stderr sizes feed the same sampling: 1 KiB to 3 KiB over 0.5 s gives 2 / 0.5 = 4.0 KiB/s.
TEST(StderrStats, SizeFeedsRate) {
    FfmpegProgress state;
    handle_stderr_stats(state, "size=1kB time=00:00:01.00", kT0);
    handle_stderr_stats(state, "size=3kB time=00:00:02.00", kT0 + 500ms);
    EXPECT_DOUBLE_EQ(state.rate_kibps, 4.0);
}

// One state and context, with the expected item progress in microseconds and the percentage;
// nullopt means no percentage.
struct ComputeCase {
    const char* name;
    double out_time_us;
    std::uint64_t total_size;
    ProgressContext ctx;
    double item_us;
    std::optional<double> percentage;
};

// The arguments follow the field order; weight 1 and offset 0 describe a single-pass item.
ProgressContext context(double duration, double size, double done, double total, double weight = 1,
                        double offset = 0) {
    ProgressContext ctx;
    ctx.item_duration_us = duration;
    ctx.item_size = size;
    ctx.done_us = done;
    ctx.total_us = total;
    ctx.weight = weight;
    ctx.offset_us = offset;
    return ctx;
}

void PrintTo(const ComputeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressCompute : public testing::TestWithParam<ComputeCase> {};

TEST_P(ProgressCompute, ItemProgressAndPercentage) {
    const ComputeCase& c = GetParam();
    FfmpegProgress state;
    state.out_time_us = c.out_time_us;
    state.total_size = c.total_size;
    const double item = item_progress_us(state, c.ctx);
    EXPECT_DOUBLE_EQ(item, c.item_us);
    const auto pct = job_percentage(c.ctx, item);
    ASSERT_EQ(pct.has_value(), c.percentage.has_value());
    if (pct) {
        EXPECT_DOUBLE_EQ(*pct, *c.percentage);
    }
}

// Traced: the percentage is (done + offset + weight × item) / total × 100, capped at 100. OutTime
// gives (10e6 + 4e6) / 20e6 = 70. When out time is below 1 µs, the size share of the item duration
// is used: 500 / 1000 × 10e6 = 5e6. The first pass gives (10e6 + 0.5 × 4e6) / 40e6 = 30, and the
// second gives (10e6 + 5e6 + 2e6) / 40e6 = 42.5. A total of 0 gives no percentage, and item
// progress is clamped to the item duration.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressCompute,
    testing::Values(
        ComputeCase{"OutTime", 4e6, 0, context(10e6, 1000, 10e6, 20e6), 4e6, 70.0},
        ComputeCase{"HalfSizeBeforeOutTime", 0, 500, context(10e6, 1000, 0, 10e6), 5e6, 50.0},
        ComputeCase{"SubMicrosecondOutTimeUsesSize", 0.5, 250, context(8e6, 1000, 0, 8e6), 2e6,
                    25.0},
        ComputeCase{"SizeBeyondItemClamped", 0, 5000, context(10e6, 1000, 0, 10e6), 10e6, 100.0},
        ComputeCase{"OutTimeBeyondDurationClamped", 12e6, 0, context(10e6, 1, 0, 20e6), 10e6, 50.0},
        ComputeCase{"ZeroOverZeroSizeCountsAsDone", 0, 0, context(10e6, 0, 0, 10e6), 10e6, 100.0},
        ComputeCase{"FirstPassIsFirstHalf", 4e6, 0, context(10e6, 1, 10e6, 40e6, 0.5, 0), 4e6,
                    30.0},
        ComputeCase{"SecondPassIsSecondHalf", 4e6, 0, context(10e6, 1, 10e6, 40e6, 0.5, 5e6), 4e6,
                    42.5},
        ComputeCase{"CappedAt100", 10e6, 0, context(10e6, 1, 30e6, 20e6), 10e6, 100.0},
        ComputeCase{"EmptyJobIsNull", 0, 0, context(1, 1, 0, 0), 0, std::nullopt},
        ComputeCase{"EmptyJobWithProgressIsNull", 5, 0, context(10, 1, 0, 0), 5, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ProgressEnd, EndLineCompletesTheItem) {
    ProgressContext ctx = context(10e6, 4096, 0, 20e6);
    FfmpegProgress state;
    handle_progress_kv(state, "total_size=1024", kT0);
    handle_progress_kv(state, "out_time_us=3000000", kT0);
    handle_progress_kv(state, "progress=end", kT0 + 1s);
    ASSERT_EQ(state.progress, "end");
    // The end rule sets out time to the item duration and size to the item size. Sampling 1024 to
    // 4096 bytes over 1 s gives 3 KiB/s, and (0 + 10e6) / 20e6 gives 50%.
    apply_end_rule(state, ctx, kT0 + 1s);
    EXPECT_DOUBLE_EQ(state.out_time_us, 10e6);
    EXPECT_EQ(state.total_size, 4096u);
    EXPECT_DOUBLE_EQ(state.rate_kibps, 3.0);
    EXPECT_EQ(state.last_sample, kT0 + 1s);
    EXPECT_EQ(job_percentage(ctx, item_progress_us(state, ctx)), 50.0);
}

TEST(ProgressEnd, ItemSizeSaturates) {
    FfmpegProgress state;
    // The item size goes through the same saturation as saturating_u64: -3 becomes 0 and 1e300
    // becomes kMax.
    apply_end_rule(state, context(1, -3, 0, 1), kT0);
    EXPECT_EQ(state.total_size, 0u);
    apply_end_rule(state, context(1, 1e300, 0, 1), kT0);
    EXPECT_EQ(state.total_size, kMax);
}

TEST(ProgressPayload, ConvertFormCarriesPerFileKeys) {
    ProgressContext ctx = context(10e6, 1000, 0, 20e6);
    ctx.job_id = "convert-1700000000000-3";
    // With file info present, the payload gains the per-file keys; the percentage is (0 + 4e6) /
    // 20e6 = 20.
    ctx.file = ConvertFileInfo{2, 5, "/videos/trip/Clip \u00e9t\u00e9.MOV"};
    FfmpegProgress state;
    state.out_time_us = 4e6;
    state.total_size = 12345;
    state.rate_kibps = 1.5;

    const nlohmann::json expected = {
        {"job_id", "convert-1700000000000-3"},
        {"percentage", 20.0},
        {"file_index", 2},
        {"files_total", 5},
        {"filename", "Clip \u00e9t\u00e9.MOV"},
        {"file_kbps", 1.5},
        {"file_bytes", 12345},
        {"file_out_time_us", 4e6},
    };
    const nlohmann::json payload = progress_payload(ctx, state);
    EXPECT_EQ(payload, expected);
    // The index and byte count must be unsigned JSON integers, not doubles.
    EXPECT_TRUE(payload["file_index"].is_number_unsigned());
    EXPECT_TRUE(payload["file_bytes"].is_number_unsigned());
}

TEST(ProgressPayload, NonFiniteNumbersAndBadNamesBecomeNullAndEmpty) {
    // A total of 0 gives a null percentage, an infinite rate gives a null, and a file name that is
    // not UTF-8 gives an empty string.
    ProgressContext ctx = context(10e6, 1000, 0, 0);
    ctx.file = ConvertFileInfo{1, 1, "/videos/bad\xff\xfe.mp4"};
    FfmpegProgress state;
    state.rate_kibps = std::numeric_limits<double>::infinity();
    const nlohmann::json payload = progress_payload(ctx, state);
    EXPECT_TRUE(payload["percentage"].is_null());
    EXPECT_TRUE(payload["file_kbps"].is_null());
    EXPECT_EQ(payload["filename"], "");
    EXPECT_EQ(payload["file_out_time_us"], 0.0);
}

TEST(ProgressPayload, FilenameIsLastComponent) {
    // The filename is the last real component: trailing "/" and "." resolve to the folder, while
    // ".." and the root give an empty name.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {"/a/b/clip.mp4", "clip.mp4"},
        {"clip.mp4", "clip.mp4"},
        {"/a/dir/", "dir"},
        {"/a/dir/.", "dir"},
        {"/a/..", ""},
        {"/", ""},
    };
    for (const auto& [path, name] : cases) {
        ProgressContext ctx = context(1, 1, 0, 1);
        ctx.file = ConvertFileInfo{1, 1, path};
        EXPECT_EQ(progress_payload(ctx, FfmpegProgress{})["filename"], name) << path;
    }
}

TEST(ProgressPayload, CutFormAndClosingForms) {
    ProgressContext ctx = context(10e6, 1000, 0, 10e6);
    ctx.job_id = "convert-1-1";
    FfmpegProgress state;
    state.out_time_us = 2.5e6;
    // Without file info, only job_id and percentage are sent: 2.5e6 / 10e6 = 25.
    EXPECT_EQ(progress_payload(ctx, state),
              (nlohmann::json{{"job_id", "convert-1-1"}, {"percentage", 25.0}}));

    EXPECT_EQ(closing_progress_payload("j", false),
              (nlohmann::json{{"job_id", "j"}, {"percentage", 100.0}, {"done", true}}));
    // The cancelled key appears only when cancelled is true.
    EXPECT_EQ(closing_progress_payload("j", true),
              (nlohmann::json{
                  {"job_id", "j"}, {"percentage", 100.0}, {"done", true}, {"cancelled", true}}));
}

TEST(ProgressNumbers, ParseUnsignedDecimal) {
    // Only plain ASCII digits with at most one leading '+' are accepted; spaces, signs, hex,
    // decimals and non-ASCII digits are rejected, as is anything past kMax.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},    {"+7", 7},
        {"007", 7},  {"18446744073709551615", kMax},
        {"", {}},    {"+", {}},
        {"-1", {}},  {"18446744073709551616", {}},
        {"++1", {}}, {" 1", {}},
        {"1 ", {}},  {"0x10", {}},
        {"1.0", {}}, {"\xef\xbc\x91", {}},  // fullwidth digit one
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;
}

TEST(ProgressNumbers, SaturatingU64) {
    const double inf = std::numeric_limits<double>::infinity();
    // Negatives and NaN give 0, fractions are truncated toward zero, 2^63 is exact, and 2^64,
    // larger values and infinity saturate to kMax.
    const std::vector<std::pair<double, std::uint64_t>> cases = {
        {-1.0, 0},      {std::nan(""), 0}, {0.0, 0},    {1.9, 1}, {0x1p63, 1ull << 63},
        {0x1p64, kMax}, {1e300, kMax},     {inf, kMax},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(saturating_u64(value), expected) << value;
}

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class LineSplitterTest : public testing::TestWithParam<SplitCase> {};

// finish yields a final line that has no terminator, and calling it again yields nothing more.
TEST_P(LineSplitterTest, YieldsTrimmedNonEmptyLines) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& chunk : GetParam().chunks) splitter.feed(chunk, collect);
    splitter.finish(collect);
    splitter.finish(collect);  // nothing is left to yield twice
    EXPECT_EQ(lines, GetParam().lines);
}

// LF, CRLF and bare CR all end a line, even when split across chunks. Lines that are empty or only
// spaces are dropped, and the listed Unicode spaces are trimmed. Each invalid byte becomes U+FFFD.
// A character split across chunks is rejoined, and a character cut off at the end becomes one
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Streams, LineSplitterTest,
    testing::Values(
        SplitCase{"Lf", {"a=1\nb=2\n"}, {"a=1", "b=2"}},
        SplitCase{"CrlfAcrossChunks",
                  {"out_time_us=1\r", "\nprogress=e", "nd\r\n"},
                  {"out_time_us=1", "progress=end"}},
        // ffmpeg rewrites its statistics line in place with bare CRs.
        SplitCase{"BareCr",
                  {"frame=1 time=0\rframe=2 time=1\r", "frame=3"},
                  {"frame=1 time=0", "frame=2 time=1", "frame=3"}},
        SplitCase{"BlankAndSpacePieces", {"\r\n  \t\r\n\n", "\xc2\xa0\r"}, {}},
        SplitCase{"UnicodeSpaceTrimmed", {"\xe3\x80\x80x y\xe2\x80\xa8\n"}, {"x y"}},
        SplitCase{"InvalidUtf8Replaced", {"bad\xff\xfe line\n"}, {"bad\ufffd\ufffd line"}},
        SplitCase{"CharacterSplitAcrossChunks", {"caf\xc3", "\xa9\n"}, {"caf\u00e9"}},
        SplitCase{"TruncatedCharacterAtEnd", {"ok\n", "end\xe2\x82"}, {"ok", "end\ufffd"}},
        SplitCase{"Empty", {}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace reelkit
