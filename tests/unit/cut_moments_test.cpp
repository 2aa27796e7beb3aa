/*
 * Tests the clip-cutting command at two levels: the pure planning functions (clip bounds, bit
 * rates, ffmpeg argument lists) against literal expectations, and the whole cut_moments job run
 * through a recording app or a host process on generated media. Job tests check the event stream
 * (run progress, a closing progress at 100, then a finish) through shared expect_* helpers, and
 * check the files left in the folder with expect_clips. Fake ffmpeg and ffprobe scripts in a tools
 * folder log their calls, reject chosen encoders, or block on gate files. The blocking scripts let
 * a cancel be timed against probing or against a running cut.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "commands/cut_moments/cut_moments_jobs.h"
#include "commands/cut_moments/cut_plan.h"
#include "cut_fixtures.h"
#include "scoped_env.h"
#include "test_support.h"
#include "utils/job_id.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;
using test::CutMoment;
using test::RecordedEvent;
using test::TempDir;

using Args = std::vector<std::string>;

// Joins argument fragments in order, so each expected command line can be written as the shared
// head and map blocks around the parts that differ per case.
Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Options every cutting command begins with, in this order; -y lets ffmpeg overwrite the output
// path without asking.
const Args kHead = {"-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
// Stream selection shared by every cut: the first video stream, any audio streams if present (the
// ? makes them optional), and no subtitle or data streams.
const Args kMap = {"-map", "0:v:0", "-map", "0:a?", "-sn", "-dn"};

// ---- the plan: pure arithmetic and command lines ----

TEST(CutPlan, ClipIntervalAndItsSeekArguments) {
    // Each row gives the inputs of clip_interval, the bounds it must return, and the -ss and -t
    // strings that the same-container avi command must carry.
    struct Case {
        double value, before, after, duration;
        double start, end;
        const char* ss;  // nullptr: the clip is empty
        const char* t;
    };
    // Bounds are clamped to [0, duration]: 55 with 10 either side gives 45 to 65, cut to 60, and
    // 70 starts past the end and collapses to 60..60, which is empty. Arguments print three
    // decimals, so 12.3456 to 12.5 yields -ss 12.346 and -t 0.154. A 0.0004 s clip still runs as
    // -t 0.000, while every empty row has start equal to end. A zero or NaN duration gives an
    // empty 0..0 clip.
    const Case cases[] = {
        {5, 10, 10, 60, 0, 15, "0.000", "15.000"},
        {55, 10, 10, 60, 45, 60, "45.000", "15.000"},
        {70, 10, 10, 60, 60, 60, nullptr, nullptr},
        {-5, 10, 10, 60, 0, 5, "0.000", "5.000"},
        {12.3456, 0, 0.1544, 60, 12.3456, 12.5, "12.346", "0.154"},
        {1, 0, 0.0004, 60, 1, 1.0004, "1.000", "0.000"},  // under half a millisecond
        {30, -4, -1, 60, 30, 30, nullptr, nullptr},       // negative margins count as 0
        {3, 1, 1, 0, 0, 0, nullptr, nullptr},             // unreadable duration
        {3, 1, 1, std::nan(""), 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.value << " -" << c.before << " +" << c.after << " in " << c.duration);
        const ClipInterval clip = clip_interval(c.value, c.before, c.after, c.duration);
        EXPECT_NEAR(clip.start, c.start, 1e-9);
        EXPECT_NEAR(clip.end, c.end, 1e-9);
        EXPECT_EQ(clip.empty(), c.ss == nullptr);
        // Empty clips produce no command, so only the non-empty rows go on to the argument check.
        if (clip.empty()) continue;
        // A same-container avi run is a stream copy with -ss placed after the input, so only the
        // seek strings vary between rows.
        CutRun run;
        run.source = "/v/a.avi";
        run.format = OutputFormat::Avi;
        run.mode.same_container = true;
        run.start_s = clip.start;
        run.length_s = clip_length_s(clip);
        run.output = "/o/a.avi";
        const Args args = cut_run_args(run);
        const Args expected =
            concat({kHead,
                    {"-i", "/v/a.avi", "-ss", c.ss, "-t", c.t},
                    kMap,
                    {"-c", "copy", "-f", "avi", "-progress", "pipe:1", "/o/a.avi"}});
        EXPECT_EQ(args, expected);
    }
    // clip_micros turns even a tenth of a microsecond into 1, so a non-empty clip never gets a
    // zero length; 1.5 to 4.5 s gives exactly 3,000,000.
    EXPECT_DOUBLE_EQ(clip_micros(clip_length_s({2, 2.0000001})), 1);
    EXPECT_DOUBLE_EQ(clip_micros(clip_length_s({1.5, 4.5})), 3'000'000);
}

TEST(CutPlan, RatesFollowTheSourceSizeOverTheClipLength) {
    struct Case {
        double bytes, seconds;
        EncodeRates expected;  // mp4 max, mp4 buffer, avi video, avi max, avi buffer
    };
    // The rows fit kilobit rates of bytes × 8 / seconds / 1000. For example, 4e9 bytes over 10 s
    // gives 3,200,000: the mp4 max is 1.1× that, the avi video rate 0.95×, the avi max 1.15× the
    // avi video rate, and each buffer twice its max. The third row hits minimum values instead.
    // The last shows the length raised to 1 ms: 1000 bytes over 0.001 s is 8000, so the mp4 max is
    // 8800.
    const Case cases[] = {
        {4e9, 10, {3520000, 7040000, 3040000, 3496000, 6992000}},
        {1e8, 600, {1467, 2934, 1267, 1457, 2914}},
        {1, 10, {600, 1200, 800, 1000, 2000}},             // floors
        {1000, 0.0001, {8800, 17600, 7600, 8740, 17480}},  // length at least 1 ms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes over " << c.seconds << " s");
        EXPECT_EQ(encode_rates(c.bytes, c.seconds), c.expected);
    }
}

TEST(CutPlan, ArgumentListOfEveryRoute) {
    // 2,000,000 bytes over 10 s: rate 1600, maxrate 1760k, bufsize 3520k; avi 1520k/1748k/3496k.
    const Args seek = {"-ss", "1.500", "-t", "10.000"};
    const Args x264 = {"-pix_fmt", "yuv420p", "-crf",     "23",    "-preset",    "fast",
                       "-maxrate", "1760k",   "-bufsize", "3520k", "-profile:v", "high"};
    const Args mpeg4 = {"-c:v",  "mpeg4",      "-pix_fmt", "yuv420p",  "-b:v",
                        "1520k", "-maxrate",   "1748k",    "-bufsize", "3496k",
                        "-c:a",  "libmp3lame", "-b:a",     "128k"};
    // Regenerates timestamps and shifts them to start at zero; the expectations use it, placed
    // before the input, only for the transport-stream re-encodes (.ts and .mts).
    const Args ts_fix = {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero"};
    struct Case {
        const char* title;
        OutputFormat format;
        fs::path source;
        std::optional<std::string> video, audio;
        bool fallback;
        fs::path output;
        Args expected;
    };
    // In these rows, -ss goes before -i for copies between containers and for re-encodes of other
    // containers. It goes after -i for same-container copies and for transport-stream re-encodes.
    // Only the mp4 copies from another container write to the part path for a later faststart
    // pass, while re-encodes into mp4 or mov carry -movflags +faststart themselves. A relative
    // source is given a file: prefix.
    const Case cases[] = {
        {"h264+aac mov into mp4: copy through a temporary file, relative paths kept as files",
         OutputFormat::Mp4, "in/a.mov", "h264", "aac", false, "out/clip.mp4",
         concat({kHead,
                 seek,
                 {"-i", "file:in/a.mov"},
                 kMap,
                 {"-c", "copy", "-f", "mp4", "-progress", "pipe:1", "/t/p"}})},
        {"h264+aac ts into mp4: copy with the ADTS filter", OutputFormat::Mp4, "/in/a.ts", "h264",
         "aac", false, "/out/clip.mp4",
         concat({kHead,
                 seek,
                 {"-i", "/in/a.ts"},
                 kMap,
                 {"-c", "copy", "-bsf:a", "aac_adtstoasc", "-f", "mp4", "-progress", "pipe:1",
                  "/t/p"}})},
        {"h264+aac m2ts into mov: copy with the ADTS filter, no temporary file", OutputFormat::Mov,
         "/in/a.m2ts", "h264", "aac", false, "/out/clip.mov",
         concat({kHead,
                 seek,
                 {"-i", "/in/a.m2ts"},
                 kMap,
                 {"-c", "copy", "-bsf:a", "aac_adtstoasc", "-f", "mov", "-progress", "pipe:1",
                  "/t/o"}})},
        {"h264+ac3 mts into mov: re-encode, timestamps fixed, seek after the input",
         OutputFormat::Mov, "/in/a.mts", "h264", "ac3", false, "/out/clip.mov",
         concat({kHead,
                 ts_fix,
                 {"-i", "/in/a.mts"},
                 seek,
                 kMap,
                 {"-c:v", "libx264"},
                 x264,
                 {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mov",
                  "-progress", "pipe:1", "/t/o"}})},
        {"hevc+opus mp4 into mp4: same container, copied whatever the codecs", OutputFormat::Mp4,
         "/in/a.mp4", "hevc", "opus", false, "/out/clip.mp4",
         concat({kHead,
                 {"-i", "/in/a.mp4"},
                 seek,
                 kMap,
                 {"-c", "copy", "-f", "mp4", "-progress", "pipe:1", "/t/o"}})},
        {"hevc+aac mov into mp4 after the libx264 fallback: audio copied", OutputFormat::Mp4,
         "/in/a.mov", "hevc", "aac", true, "/out/clip.mp4",
         concat({kHead,
                 seek,
                 {"-i", "/in/a.mov"},
                 kMap,
                 {"-c:v", "h264"},
                 x264,
                 {"-c:a", "copy", "-movflags", "+faststart", "-f", "mp4", "-progress", "pipe:1",
                  "/t/o"}})},
        {"hevc+opus mp4 into avi: mpeg4 and mp3", OutputFormat::Avi, "/in/a.mp4", "hevc", "opus",
         false, "/out/clip.avi",
         concat({kHead,
                 seek,
                 {"-i", "/in/a.mp4"},
                 kMap,
                 mpeg4,
                 {"-f", "avi", "-progress", "pipe:1", "/t/o"}})},
        {"hevc ts into avi: re-encoded transport stream", OutputFormat::Avi, "/in/a.ts", "hevc",
         std::nullopt, false, "/out/clip.avi",
         concat({kHead,
                 ts_fix,
                 {"-i", "/in/a.ts"},
                 seek,
                 kMap,
                 mpeg4,
                 {"-f", "avi", "-progress", "pipe:1", "/t/o"}})},
        {"h264 mov into avi: copied", OutputFormat::Avi, "/in/a.mov", "h264", "opus", false,
         "/out/clip.avi",
         concat({kHead,
                 seek,
                 {"-i", "/in/a.mov"},
                 kMap,
                 {"-c", "copy", "-f", "avi", "-progress", "pipe:1", "/t/o"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        CutRun run;
        run.source = c.source;
        run.format = c.format;
        // clip_mode receives the extension without its dot, so in/a.mov passes mov.
        run.mode = clip_mode(c.format, c.source.extension().string().substr(1), c.video, c.audio);
        run.audio_codec = c.audio;
        run.start_s = 1.5;
        run.length_s = 10;
        run.rates = encode_rates(2'000'000, 10);
        run.output = "/t/o";
        // The part path is set only when needs_faststart_pass asks for it; in the first two rows
        // the command must then write there instead of to /t/o.
        if (needs_faststart_pass(c.format, run.mode)) run.part = "/t/p";
        run.h264_fallback = c.fallback;
        EXPECT_EQ(cut_run_args(run), c.expected);
    }
    // The second pass copies the part file into the final name with +faststart, and the relative
    // part path gets the same file: prefix as a relative source.
    EXPECT_EQ(faststart_args("out/clip.mp4.part", "/t/o"),
              concat({kHead,
                      {"-i", "file:out/clip.mp4.part", "-c", "copy", "-movflags", "+faststart",
                       "-f", "mp4", "/t/o"}}));
}

// ---- the job, on real media ----

std::string request_text(const std::string& pattern, const std::string& format,
                         const fs::path& destination, const std::vector<CutMoment>& moments) {
    return test::cut_request(pattern, format, destination, moments);
}

// Returns the last event's payload when that event is the finish, else a null json, so a caller's
// is_object check fails when the stream did not end with a finish.
json finish_of(const std::vector<RecordedEvent>& events) {
    if (events.empty() || events.back().name != "cut_moments:finish") return json();
    return events.back().payload;
}

// Progress from the runs, then the closing progress event, then the success finish.
void expect_completed(const std::vector<RecordedEvent>& events, const std::string& id,
                      bool any_runs) {
    // At least the closing progress and the finish must be present.
    ASSERT_GE(events.size(), 2u);
    const json finish = finish_of(events);
    ASSERT_TRUE(finish.is_object()) << "last event: " << events.back().name;
    // elapsed_ms is copied from the payload itself, so this pins the key set and the other three
    // values while allowing any elapsed time; the next check requires an unsigned number.
    EXPECT_EQ(finish, (json{{"cancelled", false},
                            {"elapsed_ms", finish["elapsed_ms"]},
                            {"job_id", id},
                            {"ok", true}}));
    EXPECT_TRUE(finish["elapsed_ms"].is_number_unsigned());
    const auto& closing = events[events.size() - 2];
    EXPECT_EQ(closing.name, "cut_moments:progress");
    EXPECT_EQ(closing.payload, (json{{"job_id", id}, {"percentage", 100.0}, {"done", true}}));
    // Every earlier event must be a run progress carrying only job_id and a percentage within [0,
    // 100]; the bound i + 2 < size leaves out the closing pair.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        const auto& e = events[i];
        ASSERT_EQ(e.name, "cut_moments:progress");
        ASSERT_EQ(e.payload.size(), 2u) << e.payload;
        EXPECT_EQ(e.payload["job_id"], id);
        ASSERT_TRUE(e.payload["percentage"].is_number()) << e.payload;
        EXPECT_GE(e.payload["percentage"].get<double>(), 0);
        EXPECT_LE(e.payload["percentage"].get<double>(), 100);
    }
    // Progress before the closing pair appears exactly when some clip was cut, so a job with
    // nothing to run emits just the two closing events.
    EXPECT_EQ(events.size() > 2, any_runs);
}

void expect_failed(const std::vector<RecordedEvent>& events, const std::string& error) {
    // A failed job emits the finish alone, with no progress or closing event before it.
    ASSERT_EQ(events.size(), 1u);
    const json finish = finish_of(events);
    ASSERT_TRUE(finish.is_object());
    EXPECT_EQ(finish["ok"], false);
    EXPECT_EQ(finish["cancelled"], false);
    EXPECT_EQ(finish["error"], error);
    EXPECT_TRUE(finish["job_id"].is_string());
    // Five keys: the four checked above plus one that is not looked at here.
    EXPECT_EQ(finish.size(), 5u) << finish;
}

// The cancelled closing progress event, then the cancelled finish, ending whatever came before.
void expect_cancelled_ending(const std::vector<RecordedEvent>& events, const std::string& id) {
    // Events before the closing pair are not checked here, since a cancel can land before any run
    // or during one.
    ASSERT_GE(events.size(), 2u);
    const json finish = finish_of(events);
    ASSERT_TRUE(finish.is_object());
    EXPECT_EQ(finish, (json{{"cancelled", true},
                            {"elapsed_ms", finish["elapsed_ms"]},
                            {"job_id", id},
                            {"ok", false}}));
    const auto& closing = events[events.size() - 2];
    EXPECT_EQ(closing.name, "cut_moments:progress");
    EXPECT_EQ(closing.payload,
              (json{{"job_id", id}, {"percentage", 100.0}, {"done", true}, {"cancelled", true}}));
}

// Describes one output file as test::summarize_clip reports it; brand is empty for the avi clips
// in this file, and an unset index_first skips the index_first check.
struct ExpectedClip {
    std::string name;
    std::string brand;
    std::string video;
    std::string profile;  // empty: not checked
    std::string audio;
    std::optional<bool> index_first;
};

// The folder must hold exactly the expected names, with no extra file such as a leftover
// temporary, and every clip's duration is compared against the one shared length.
void expect_clips(const fs::path& folder, const std::vector<ExpectedClip>& clips, double seconds) {
    std::set<std::string> names;
    for (const auto& clip : clips) names.insert(clip.name);
    EXPECT_EQ(test::names_in(folder), names);
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        auto summary = test::summarize_clip(folder / clip.name);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->brand, clip.brand);
        EXPECT_EQ(summary->video, clip.video);
        if (!clip.profile.empty()) {
            EXPECT_EQ(summary->video_profile, clip.profile);
        }
        EXPECT_EQ(summary->audio, clip.audio);
        EXPECT_NEAR(summary->duration, seconds, 1.0);  // a keyframe every second
        if (clip.index_first) {
            EXPECT_EQ(test::index_first(folder / clip.name), *clip.index_first);
        }
    }
}

TEST(CutMoments, EveryRouteWritesPlayableClips) {
    const auto& src = test::cut_sources();
    const std::string copied = "Constrained Baseline";  // the sources' H.264
    // Re-encoded H.264 comes out with the High profile, which tells an encode apart from a copy of
    // the sources.
    const std::string encoded = "High";
    struct Case {
        std::string format;
        std::vector<CutMoment> moments;
        std::vector<ExpectedClip> clips;
    };
    TempDir scratch;
    // Moment numbers come from the position in the request, so skipped moments leave gaps. The
    // deleted source (2) and the clip starting beyond the end (6) produce no file, yet 3, 4 and 5
    // keep their numbers. The uppercase MOV format still yields lowercase .mov names.
    // Same-container copies are the clips expected without the index first.
    const std::vector<Case> cases = {
        {"mp4",
         {{src.mov, 3, 1.5, 1.5, "mov copy"},
          {scratch / "deleted.mov", 3, 1.5, 1.5, "gone"},
          {src.ts, 3, 1.5, 1.5, "ts copy"},
          {src.hevc_mov, 3, 1.5, 1.5, "hevc"},
          {src.hevc_mp4, 3, 1.5, 1.5, "same"},
          {src.mov, 70, 10, 10, "late"}},
         {{"1-mov copy.mp4", "isom", "h264", copied, "aac", true},
          {"3-ts copy.mp4", "isom", "h264", copied, "aac", true},
          {"4-hevc.mp4", "isom", "h264", encoded, "aac", true},
          {"5-same.mp4", "isom", "hevc", "", "opus", false}}},
        {"MOV",
         {{src.mts, 3, 1.5, 1.5, "mts"}, {src.mov, 3, 1.5, 1.5, "same"}},
         {{"1-mts.mov", "qt  ", "h264", encoded, "aac", true},
          {"2-same.mov", "qt  ", "h264", copied, "aac", false}}},
        {"avi",
         {{src.hevc_mp4, 3, 1.5, 1.5, "hevc"},
          {src.avi, 3, 1.5, 1.5, "same"},
          {src.mov, 3, 1.5, 1.5, "h264"}},
         {{"1-hevc.avi", "", "mpeg4", "", "mp3", std::nullopt},
          {"2-same.avi", "", "mpeg4", "", "mp3", std::nullopt},
          {"3-h264.avi", "", "h264", copied, "aac", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir dir;
        test::RecordingApp recorder;
        auto answer = recorder.call(
            "cut_moments",
            request_text("{moment_number}-{moment_name}", c.format, dir / "clips", c.moments));
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_TRUE(answer->is_string());
        // Every case writes at least one clip, so run progress is expected.
        expect_completed(recorder.events(), answer->get<std::string>(), true);
        // 3.0 s is the 1.5 s margin on each side of every moment.
        expect_clips(dir / "clips", c.clips, 3.0);
    }
}

TEST(CutMoments, SameNameGetsANumberAndEachSourceIsProbedOnce) {
    TempDir tools;
    // Wraps the real ffprobe so that each call appends a line to probes.log beside the script.
    test::write_script(tools / "ffprobe",
                       "echo probe >> \"$(dirname \"$0\")/probes.log\"\n"
                       "exec " +
                           test::which("ffprobe").string() + " \"$@\"");
    TempDir dir;
    const auto& src = test::cut_sources();
    test::RecordingApp recorder(tools.path());
    // The surrounding spaces of "  goal " are dropped, so both moments want goal.mp4 and the
    // second one gets goal_2.mp4.
    auto answer = recorder.call(
        "cut_moments", request_text("{moment_name}", "mp4", dir.path(),
                                    {{src.mov, 2, 1, 1, "  goal "}, {src.mov, 4, 1, 1, "goal"}}));
    ASSERT_TRUE(answer) << answer.error();
    expect_completed(recorder.events(), answer->get<std::string>(), true);
    expect_clips(dir.path(),
                 {{"goal.mp4", "isom", "h264", "", "aac", true},
                  {"goal_2.mp4", "isom", "h264", "", "aac", true}},
                 2.0);
    // Two moments on one source yield a single probe line, so the source is probed once per job.
    EXPECT_EQ(test::slurp(tools / "probes.log"), "probe\n");
}

TEST(CutMoments, NamesCarryTheClipsLocalDateTimes) {
    test::ScopedTimeZone tz("ABC-02");  // the source's 21:59:57 UTC is 23:59:57 here
    TempDir dir;
    test::RecordingApp recorder;
    // The clip runs from 1.0 to 4.0 s into the source, so its start stays before local midnight
    // while its end crosses into the next day and year; both show in the date fields of the name.
    auto answer = recorder.call(
        "cut_moments",
        request_text("{original_name} {moment_start} {datetime_end} #{moment_number}", "avi",
                     dir.path(), {{test::cut_sources().mov, 2.5, 1.5, 1.5, "x"}}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(test::names_in(dir.path()),
              std::set<std::string>{"tagged 23-12-31_23-59 24-01-01_00-00 #1.avi"});
}

// Jobs that end up with no clip must still report completion and leave the destination folder
// created.
TEST(CutMoments, NothingToCutStillCompletes) {
    struct Case {
        const char* title;
        std::string format;
        std::vector<CutMoment> moments;
    };
    const Case cases[] = {
        {"no moments, format not even checked", "mkv", {}},
        {"every clip beyond the end", "mp4", {{test::cut_sources().mov, 70, 5, 5, "late"}}},
        {"source gone", "mp4", {{"/nonexistent/clip.mov", 1, 1, 1, "gone"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        test::RecordingApp recorder;
        // Two missing levels, so the folder creation has to include its parents.
        const fs::path folder = dir / "new" / "nested";
        auto answer = recorder.call("cut_moments",
                                    request_text("{moment_name}", c.format, folder, c.moments));
        ASSERT_TRUE(answer) << answer.error();
        expect_completed(recorder.events(), answer->get<std::string>(), false);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(test::names_in(folder).empty());
    }
}

// Each failure leaves an error answer and only a failure finish, including the checks that reject
// the whole request before any clip is cut.
TEST(CutMoments, FailuresEndWithAFailureFinish) {
    // Fixes the zone for the date-time range case.
    test::ScopedTimeZone tz("UTC0");
    const auto& src = test::cut_sources();
    struct Case {
        const char* title;
        // Prepares the folder; answers the request and the expected failure text.
        std::function<std::pair<std::string, std::string>(const fs::path&)> setup;
        bool prefix = false;  // the text only begins with the expected one
    };
    const std::vector<Case> cases = {
        {"unsupported output format",
         [&](const fs::path& dir) {
             return std::pair{request_text("x", "mkv", dir / "out", {{src.mov, 2, 1, 1, "a"}}),
                              std::string("Unsupported output format")};
         }},
        {"unsupported input extension",
         [&](const fs::path& dir) {
             std::ofstream(dir / "notes.txt") << "not a video";
             // A valid first moment does not help: one bad extension fails the whole job before
             // any run, since expect_failed allows only the finish event.
             return std::pair{
                 request_text("x", "mp4", dir / "out",
                              {{src.mov, 2, 1, 1, "a"}, {dir / "notes.txt", 2, 1, 1, "b"}}),
                 std::string("Unsupported input format: txt")};
         }},
        {"input without an extension",
         [&](const fs::path& dir) {
             std::ofstream(dir / "clip") << "not a video";
             // With no extension, the message has nothing after the colon.
             return std::pair{request_text("x", "mp4", dir / "out", {{dir / "clip", 2, 1, 1, "a"}}),
                              std::string("Unsupported input format: ")};
         }},
        {"destination below a file",
         [&](const fs::path& dir) {
             std::ofstream(dir / "file") << "x";
             // Asking for a folder below a regular file fails with the system's ENOTDIR text.
             return std::pair{request_text("x", "mp4", dir / "file" / "out", {}),
                              std::string("Not a directory")};
         }},
        {"source ffprobe cannot read",
         [&](const fs::path& dir) {
             std::ofstream(dir / "broken.mp4") << "not a video";
             // The exact ffprobe message varies, so this row fixes only its beginning.
             return std::pair{
                 request_text("x", "mp4", dir / "out", {{dir / "broken.mp4", 2, 1, 1, "a"}}),
                 std::string("ffprobe failed: ")};
         },
         true},
        {"clip end beyond the year 9999",
         [&](const fs::path& dir) {
             // The missing first source is skipped without failing, but it still counts, so the
             // late clip is reported as moment 2.
             return std::pair{request_text("x", "mp4", dir / "out",
                                           {{dir / "gone.mov", 1, 1, 1, "skipped"},
                                            {src.far_future_flv, 2, 1, 1, "late"}}),
                              std::string("Date-time out of range for moment 2")};
         }},
        {"every candidate name taken",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "out");
             std::ofstream(dir / "out" / "x.mp4") << "";
             // Creates x.mp4 and every suffix from _2 through _9999 so the name search runs out;
             // the error then names the unsuffixed path.
             for (int n = 2; n <= 9999; ++n) {
                 std::ofstream(dir / "out" / ("x_" + std::to_string(n) + ".mp4")) << "";
             }
             return std::pair{request_text("x", "mp4", dir / "out", {{src.mov, 2, 1, 1, "a"}}),
                              "No free file name for " + (dir / "out" / "x.mp4").string()};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        auto [request, error] = c.setup(dir.path());
        test::RecordingApp recorder;
        auto answer = recorder.call("cut_moments", request);
        ASSERT_FALSE(answer);
        auto events = recorder.events();
        // For prefix rows, the actual text becomes the expected one, so expect_failed can compare
        // the finish's error exactly.
        if (c.prefix) {
            EXPECT_TRUE(answer.error().starts_with(error)) << answer.error();
            error = answer.error();
        } else {
            EXPECT_EQ(answer.error(), error);
        }
        expect_failed(events, error);
    }
}

// A fake ffmpeg beside the executable that has no libx264; `also_h264` makes the fallback fail too.
void write_ffmpeg_without_libx264(const fs::path& dir, bool also_h264) {
    // The first pattern rejects only calls that mention libx264. The second rejects any call with
    // a -c:v option, so the h264 fallback is refused as well, with the same libx264 message.
    const std::string pattern = also_h264 ? "*\"-c:v \"*" : "*libx264*";
    // Each call's arguments go to calls.log beside the script before the pattern check decides
    // whether to fail.
    test::write_script(dir / "ffmpeg",
                       "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n"
                       "case \"$*\" in " +
                           pattern +
                           ") echo \"Unknown encoder 'libx264'\" >&2; exit 1;; esac\n"
                           "exec " +
                           test::which("ffmpeg").string() + " \"$@\"");
}

TEST(CutMoments, MissingLibx264IsRetriedOnceWithTheH264Encoder) {
    for (bool also_h264 : {false, true}) {
        SCOPED_TRACE(also_h264 ? "fallback fails too" : "fallback works");
        TempDir tools;
        write_ffmpeg_without_libx264(tools.path(), also_h264);
        TempDir dir;
        test::RecordingApp recorder(tools.path());
        auto answer = recorder.call("cut_moments",
                                    request_text("clip", "mp4", dir.path(),
                                                 {{test::cut_sources().hevc_mov, 3, 1, 1, "a"}}));
        std::vector<std::string> calls;
        std::istringstream log(test::slurp(tools / "calls.log"));
        for (std::string line; std::getline(log, line);) calls.push_back(line);
        // Exactly two cut calls are expected: libx264 first, then one retry with h264, and no
        // further attempt even when the retry fails.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[0].find("-c:v libx264 "), std::string::npos);
        EXPECT_NE(calls[1].find("-c:v h264 "), std::string::npos);
        if (also_h264) {
            ASSERT_FALSE(answer);
            // The answer carries the failing run's stderr line as its error.
            EXPECT_EQ(answer.error(), "Unknown encoder 'libx264'");
            expect_failed(recorder.events(), answer.error());
            EXPECT_TRUE(test::names_in(dir.path()).empty());
        } else {
            ASSERT_TRUE(answer) << answer.error();
            expect_completed(recorder.events(), answer->get<std::string>(), true);
            // The fallback clip is re-encoded, hence the High profile.
            expect_clips(dir.path(), {{"clip.mp4", "isom", "h264", "High", "aac", true}}, 2.0);
        }
    }
}

// Wall-clock milliseconds since the epoch, the unit of the time field in the ids this test
// rebuilds.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The fake ffprobe marks that probing has begun and then waits for the go file, holding the job
// before its first clip while the cancel is sent.
TEST(CutMoments, CancelWhileProbingIsNoticedBeforeTheFirstClip) {
    TempDir tools;
    test::write_script(tools / "ffprobe",
                       "touch \"$(dirname \"$0\")/probing\"\n"
                       "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.02; done\n"
                       "exec " +
                           test::which("ffprobe").string() + " \"$@\"");
    TempDir dir;
    test::RecordingApp recorder(tools.path());
    test::GateFile gate(tools / "go");  // opened before the app waits for the job

    // Nothing has reported the id yet, so cancel every id the job can have been given.
    const std::uint64_t counter = JOB_COUNTER.load();
    // The job's id takes a millisecond between this reading and the one taken after probing
    // starts, together with the counter read just above.
    const std::int64_t first_ms = wall_ms();
    auto pending =
        recorder.start("cut_moments", request_text("{moment_name}", "mp4", dir.path(),
                                                   {{test::cut_sources().mov, 2, 1, 1, "a"}}));
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(tools / "probing"); }));
    const std::int64_t last_ms = wall_ms();
    std::set<std::string> candidates;
    // Under a slow build the window spans thousands of milliseconds: mark those ids directly
    // and send the last one through the command itself.
    auto& jobs = recorder.app().state<CutMomentsJobs>();
    for (std::int64_t ms = first_ms; ms <= last_ms; ++ms) {
        const std::string id = "convert-" + std::to_string(ms) + "-" + std::to_string(counter);
        // Earlier candidates go straight into the cancelled set, and the last goes through
        // cancel_cut_moments, which must answer null.
        if (ms < last_ms) {
            jobs.cancelled.insert(id);
        } else {
            auto cancelled = recorder.call("cancel_cut_moments", json{{"jobId", id}}.dump());
            ASSERT_TRUE(cancelled && cancelled->is_null());
        }
        candidates.insert(id);
    }
    // Releases ffprobe; the job must then notice the cancel before starting any cut.
    gate.open();

    auto answer = pending.get();
    ASSERT_TRUE(answer) << answer.error();
    const std::string id = answer->get<std::string>();
    EXPECT_TRUE(candidates.contains(id)) << id;
    auto events = recorder.events();
    // Only the cancelled closing progress and the finish: no run progress and no clip.
    EXPECT_EQ(events.size(), 2u);
    expect_cancelled_ending(events, id);
    EXPECT_TRUE(test::names_in(dir.path()).empty());
}

// Cutting runs into a file named "...slow...part" hang (after creating it) until killed.
void write_hanging_ffmpeg(const fs::path& dir) {
    // for last leaves the final argument, the output path, in last. A matching part file is
    // created so the test can see that the run started, then sleeping keeps the run alive until it
    // is killed.
    test::write_script(dir / "ffmpeg",
                       "for last; do :; done\n"
                       "case \"$last\" in *slow*.part) : > \"$last\"; exec sleep 30;; esac\n"
                       "exec " +
                           test::which("ffmpeg").string() + " \"$@\"");
}

// Three moments on one source: the first completes normally, the second's run hangs under
// write_hanging_ffmpeg, and the third is never reached once the job is cancelled.
std::vector<CutMoment> fast_slow_never() {
    const auto& mov = test::cut_sources().mov;
    return {{mov, 2, 1, 1, "fast"}, {mov, 4, 1, 1, "slow"}, {mov, 5, 1, 1, "never"}};
}

TEST(CutMoments, CancelDuringARunEndsTheJobAsCancelled) {
    TempDir tools;
    write_hanging_ffmpeg(tools.path());
    TempDir dir;
    test::RecordingApp recorder(tools.path());
    std::set<std::string> at_finish;
    // Captures the folder when the finish is emitted, to show that temporaries are already gone by
    // then.
    recorder.on_event([&](const test::RecordedEvent& e) {
        if (e.name == "cut_moments:finish") at_finish = test::names_in(dir.path());
    });
    auto pending = recorder.start(
        "cut_moments",
        request_text("{moment_number}-{moment_name}", "mp4", dir.path(), fast_slow_never()));
    std::string id;
    auto& children = recorder.app().state<CutMomentsJobs>().children;
    // Waits until the slow run has created its temporary and its child process is registered under
    // the job id, read under the registry's mutex, so the cancel hits a running process.
    ASSERT_TRUE(test::wait_for([&] {
        auto events = recorder.events_named("cut_moments:progress");
        if (events.empty()) return false;
        id = events.front().payload["job_id"].get<std::string>();
        std::lock_guard lock(children.mutex);
        return test::has_temporary_for(dir.path(), "2-slow.mp4") && children.children.contains(id);
    }));
    auto cancelled = recorder.call("cancel_cut_moments", json{{"jobId", id}}.dump());
    ASSERT_TRUE(cancelled) << cancelled.error();

    auto answer = pending.get();
    ASSERT_TRUE(answer) << answer.error();
    // A cancelled job still answers with its id rather than with an error.
    EXPECT_EQ(*answer, id);
    expect_cancelled_ending(recorder.events(), id);
    // The finished clip stays; the interrupted one leaves nothing behind.
    EXPECT_EQ(test::names_in(dir.path()), std::set<std::string>{"1-fast.mp4"});
    EXPECT_EQ(at_finish, std::set<std::string>{"1-fast.mp4"}) << "temporaries outlived the finish";
}

// Sends the same cancel through a separate host process that speaks JSON lines, using a copy of
// the binary so the hanging ffmpeg placed beside it is picked up.
TEST(CutMoments, HeadlessHostCancelsARunningJob) {
    TempDir tools;
    const fs::path binary = test::install_binary_copy(tools.path());
    write_hanging_ffmpeg(tools.path());
    TempDir dir;
    test::HostProcess host(binary);
    host.send(json{{"id", 1},
                   {"cmd", "cut_moments"},
                   {"args", json::parse(request_text("{moment_number}-{moment_name}", "mp4",
                                                     dir.path(), fast_slow_never()))}}
                  .dump());
    std::string id;
    // Reads lines until the first progress event gives the job id.
    while (id.empty()) {
        auto line = host.next();
        ASSERT_TRUE(line) << "no progress event";
        if (line->value("event", "") == "cut_moments:progress")
            id = (*line)["payload"]["job_id"].get<std::string>();
    }
    ASSERT_TRUE(test::wait_for([&] { return test::has_temporary_for(dir.path(), "2-slow.mp4"); }));
    host.send(json{{"id", 2}, {"cmd", "cancel_cut_moments"}, {"args", {{"jobId", id}}}}.dump());

    // The request's answer is ok with the id, as in the in-process test.
    EXPECT_EQ(host.answer_for(1), (json{{"id", 1}, {"ok", id}}));
    // The host exits with status zero after the cancelled job.
    EXPECT_EQ(host.wait(), 0);
    json finish;
    // Keeps the payload of the last finish event among all the lines the host printed.
    for (const auto& line : host.lines) {
        if (line.value("event", "") == "cut_moments:finish") finish = line["payload"];
    }
    EXPECT_EQ(finish["cancelled"], true);
    EXPECT_EQ(finish["ok"], false);
    // A cancelled finish carries no error key.
    EXPECT_FALSE(finish.contains("error"));
    EXPECT_EQ(test::names_in(dir.path()), std::set<std::string>{"1-fast.mp4"});
}

}  // namespace
}  // namespace reelkit
