/*
 * Tests the preview command: its cache key and file names, the rules that decide whether a cached
 * preview may be reused, the cache cleanup, and whole requests made through a RecordingApp or a
 * separate host process. Most fixture tests put a scripted ffmpeg in a tools folder and hand that
 * folder to the app. The default script appends each run's arguments, one per line, and then an
 * --end-- marker to runs.log before running the real ffmpeg, so logged_runs and runs() can count
 * and compare the runs a request made. SetUp points XDG_CACHE_HOME at a fresh temporary folder, so
 * previews() resolves the cache under it and each test starts with an empty cache. Other scripts
 * stand in for an ffmpeg that fails, hangs or is killed, to check error texts, finish events and
 * that no temporaries are left.
 */
#include "commands/preview/preview.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "commands/preview/preview_cache.h"
#include "commands/preview/preview_ffmpeg.h"
#include "commands/preview/preview_key.h"
#include "test_support.h"
#include "utils/probe.h"
#include "utils/text.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Args = std::vector<std::string>;

// Real previews are upscaled to 720 lines; at crf 32 this source still gives well over 64 KiB.
const Args kClipSource = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=12:duration=2"};
// Transport streams keep their own height, so they need a larger picture for a valid preview.
const Args kTsSource = {"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=12:duration=2"};

// Joins argument lists in order, so an expected ffmpeg command can be built from the shared pieces
// below plus the parts that differ in each test.
Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The options expected at the start of every preview run. DurationLimitsTheInputOnlyWhenKnown
// relies on there being exactly five of them when it reads each run from index 5.
const Args kHead = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
// Input options expected only for transport-stream inputs, both in the first stage of the
// two-stage path and in the direct fallback run.
const Args kTsInput = {"-analyzeduration",
                       "5M",
                       "-probesize",
                       "5M",
                       "-fflags",
                       "+genpts+discardcorrupt+igndts",
                       "-err_detect",
                       "ignore_err",
                       "-avoid_negative_ts",
                       "make_zero",
                       "-max_interleave_delta",
                       "0"};
// Encoding options expected in both transport-stream runs that encode: the first video stream if
// there is one, no audio, subtitle or data streams, and x264 at crf 32.
const Args kVideoOnlyX264 = {"-map",      "0:v:0?",  "-an",      "-sn",     "-dn",
                             "-c:v",      "libx264", "-pix_fmt", "yuv420p", "-preset",
                             "ultrafast", "-crf",    "32",       "-tune",   "fastdecode"};

// Returns an empty list when the file cannot be opened, so a log that no run has written yet
// counts as zero runs.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The argument lists of every run that the logging ffmpeg wrapper saw, in order.
std::vector<Args> logged_runs(const fs::path& log) {
    // Starts with one open run, and each --end-- closes it and opens the next. For a log of "a",
    // "--end--" this gives [[a], []], so after the loop the last element is always an open run.
    std::vector<Args> runs(1);
    for (auto& line : lines_of(log)) {
        if (line == "--end--") {
            runs.emplace_back();
        } else {
            runs.back().push_back(line);
        }
    }
    // Drops that trailing open run. An empty log gives no runs, and the lines of a run whose
    // marker is not written yet are not counted.
    runs.pop_back();
    return runs;
}

// Moves the modification time back by age. A negative age puts it in the future, which the
// validity and cleanup cases use.
void set_age(const fs::path& file, std::chrono::seconds age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// Replaces the file with exactly size bytes of 'x'. APreviewOfExactly64KiBIsRebuilt checks that
// the first eight of these bytes are gone after a rebuild.
void write_bytes(const fs::path& file, std::size_t size) {
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

// The temporary that a production writes before moving it to `final_name`.
bool is_temporary_for(const fs::path& path, const std::string& final_name,
                      const std::string& suffix) {
    // Matches a hidden name made of a dot, the final name, a reelkit- tag, anything, and then the
    // given suffix at the end.
    const std::string name = path.filename().string();
    return name.starts_with("." + final_name + ".reelkit-") && name.ends_with("." + suffix);
}

// Waits (bounded, as a hang guard) until a script has written its pid file.
std::optional<pid_t> wait_for_pid(const fs::path& pid_file) {
    // The two-minute bound means a script that never writes its pid makes this return nullopt and
    // fail the test, instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        // It is enough to read once the file exists, because hangs_while_writing writes a .new
        // file and renames it, so the pid file never appears half written.
        if (fs::exists(pid_file)) return std::stoi(test::slurp(pid_file));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// An ffmpeg that writes the start of a file to its output path, notes its pid and then hangs,
// as an encode does when the process running it is killed.
std::string hangs_while_writing(const fs::path& pid_file) {
    // The loop leaves the last argument in out, which is the output path in every argument list
    // these tests expect. Because of exec, the sleep keeps the pid that was written, so killing
    // that pid ends the fake encode.
    const std::string pid = pid_file.string();
    return "for a; do out=$a; done\nprintf 'partial preview' > \"$out\"\necho $$ > '" + pid +
           ".new'\nmv '" + pid + ".new' '" + pid + "'\nexec sleep 600";
}

// A finish event of one request: no job id, and exactly one of "path" or "error".
void expect_finish(const json& payload, bool ok, const std::string& key, const std::string& value) {
    // Four keys in all: ok, cancelled, elapsed_ms and the one named by key. A payload holding both
    // path and error, or an extra job id, therefore fails the size check.
    EXPECT_EQ(payload.size(), 4u) << payload;
    // The fallback is the opposite of the expected value, so a missing ok key fails instead of
    // passing by default. The same holds for cancelled just below.
    EXPECT_EQ(payload.value("ok", !ok), ok) << payload;
    EXPECT_EQ(payload.value("cancelled", true), false) << payload;
    EXPECT_TRUE(payload["elapsed_ms"].is_number_unsigned()) << payload;
    EXPECT_EQ(payload.value(key, ""), value) << payload;
}

class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points the cache at this test's own folder before any app is built, so previews() and
        // the app under test see the same empty cache. The overwrite flag 1 replaces any value
        // left by an earlier test.
        setenv("XDG_CACHE_HOME", cache_home.path().c_str(), 1);
        // This is the folder that holds the scripted ffmpeg for apps built with
        // RecordingApp(tools). create_directory needs media to exist already.
        fs::create_directory(tools);
    }

    // Encodes a test clip with the real ffmpeg into media: the lavfi source first, then x264
    // ultrafast, then any format options, such as -f mpegts for a transport stream.
    fs::path make_clip(const std::string& name, const Args& source = kClipSource,
                       const Args& format = {}) {
        auto file = media / name;
        auto options = source;
        options.insert(options.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
        options.insert(options.end(), format.begin(), format.end());
        test::make_video(file, options);
        return file;
    }

    // An ffmpeg beside the app that notes each run (its arguments, one per line) and then runs
    // `then`, by default the real ffmpeg.
    void install_ffmpeg_wrapper(const std::string& then = "") {
        // The script appends its arguments to runs_log before anything else, so a run that later
        // fails or hangs on purpose is still logged. When `then` is empty, it execs the real
        // ffmpeg at its absolute path.
        test::write_script(
            tools / "ffmpeg",
            "printf '%s\\n' \"$@\" >> '" + runs_log.string() + "'\necho --end-- >> '" +
                runs_log.string() + "'\n" +
                (then.empty() ? "exec '" + real_ffmpeg.string() + "' \"$@\"" : then));
    }
    // Counts finished log entries only, that is, those followed by their --end-- marker.
    std::size_t runs() { return logged_runs(runs_log).size(); }

    // Asks a fresh app for the cache folder that follows from the XDG_CACHE_HOME set in SetUp. On
    // error it records a failure and returns an empty path.
    fs::path previews() {
        test::RecordingApp plain;
        auto dir = cache_dir(plain.app());
        EXPECT_TRUE(dir) << dir.error();
        return dir.value_or(fs::path());
    }

    // Starts a prepare_preview request without waiting for it, so a test can keep several requests
    // in flight and collect each answer through its future.
    static std::future<Result<json>> request(test::RecordingApp& app, const fs::path& input) {
        return app.start("prepare_preview", json{{"inputPath", input.string()}}.dump());
    }

    TempDir cache_home;
    // media must stay declared before tools and runs_log, because their initializers read it and
    // members are built in declaration order.
    TempDir media;
    fs::path tools = media / "tools";
    fs::path runs_log = media / "runs.log";
    // Resolved when the fixture is built, before any script is written; wrappers exec this
    // absolute path.
    fs::path real_ffmpeg = test::which("ffmpeg");
};

// Pins the key for two fixed inputs: one with a multi-byte path, and one with every number at zero
// and an empty codec. Any change in the fields or byte layout that is hashed shows up as a
// different 16-hex-digit key.
TEST(PreviewKey, MatchesTheReferenceHashOfItsByteLayout) {
    EXPECT_EQ(preview_key({.input_path = "/home/user/Videos/clip.MTS",
                           .size = 1234567,
                           .mtime_secs = 1700000000,
                           .video_codec = "h264",
                           .transport_stream = true}),
              "ddeae0a869dd0090");
    EXPECT_EQ(preview_key({.input_path = "/tmp/vid\xc3\xa9o.mp4",
                           .size = 0,
                           .mtime_secs = 0,
                           .video_codec = "",
                           .transport_stream = false}),
              "fa612c7988709141");
}

// The extension check ignores case (.MTS, .m2ts, .Ts). A name made only of a dot and an extension
// keeps all of it as its stem. A stem that is not valid UTF-8 becomes video, while an invalid
// extension is simply dropped.
TEST(PreviewNames, StemAndTransportStreamFlagFollowTheFileName) {
    struct Case {
        const char* path;
        const char* stem;
        bool transport_stream;
    } cases[] = {
        {"/v/clip.MTS", "clip", true},      {"/v/clip.m2ts", "clip", true},
        {"/v/a.b.Ts", "a.b", true},         {"/v/clip.mp4", "clip", false},
        {"/v/noext", "noext", false},       {"/v/.mts", ".mts", false},
        {"/v/bad\xff.mp4", "video", false}, {"/v/clip.\xff", "clip", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview_stem(c.path), c.stem) << c.path;
        EXPECT_EQ(is_transport_stream_input(c.path), c.transport_stream) << c.path;
    }
    // Cache names are preview_<stem>_<key>.mp4 and intermediate_<stem>_<key>.mkv inside the given
    // folder.
    EXPECT_EQ(preview_file("/c", "clip", "00ff00ff00ff00ff"),
              "/c/preview_clip_00ff00ff00ff00ff.mp4");
    EXPECT_EQ(intermediate_file("/c", "clip", "00ff00ff00ff00ff"),
              "/c/intermediate_clip_00ff00ff00ff00ff.mkv");

    // Stems too long for a file name are cut short, never inside a character.
    for (const std::string unit : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAC"}) {
        // Each unit is 1 to 4 bytes long, and the stem grows past 300 bytes, beyond the 255-byte
        // name limit, so it must be cut while the key and extension are kept whole.
        std::string stem;
        while (stem.size() < 300) stem += unit;
        for (const auto& file : {preview_file("/c", stem, "00ff00ff00ff00ff"),
                                 intermediate_file("/c", stem, "00ff00ff00ff00ff")}) {
            const std::string name = file.filename().string();
            EXPECT_LE(name.size(), 255u) << name;
            // Allows at most unit.size() - 1 bytes of slack, because the cut drops only whole
            // units. For example, with a 4-byte unit the name must be 252 to 255 bytes long.
            EXPECT_GT(name.size(), 255u - unit.size()) << name;
            EXPECT_TRUE(is_valid_utf8(name)) << name;
            EXPECT_TRUE(name.ends_with("_00ff00ff00ff00ff.mp4") ||
                        name.ends_with("_00ff00ff00ff00ff.mkv"))
                << name;
        }
    }
}

TEST(PreviewDuration, OnlyFinitePositiveDurationsLimitTheInput) {
    // Three decimals are always written, so a tiny positive value such as 0.0004 still limits the
    // input, as 0.000. Zero, negative values, infinity and NaN give no -t at all.
    EXPECT_EQ(duration_arg(12.5), "12.500");
    EXPECT_EQ(duration_arg(0.0004), "0.000");
    EXPECT_EQ(duration_arg(0), std::nullopt);
    EXPECT_EQ(duration_arg(-3), std::nullopt);
    EXPECT_EQ(duration_arg(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(duration_arg(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(PreviewOutputPath, BlankOrOneIsRefused) {
    // Blank values and a bare 1, with or without whitespace around it, are refused. A 1 inside a
    // longer path, or 11, is accepted.
    for (const char* bad : {"", "  \t", "1", " 1\n", "\xc2\xa0"}) {
        auto checked = check_output_path(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error(), "Invalid ffmpeg output path");
    }
    for (const char* good : {"/c/1", "11", "x"}) EXPECT_TRUE(check_output_path(good)) << good;
}

TEST(PreviewValidity, SizeAgeAndInputTimeDecide) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::optional<std::size_t> preview_size;  // nothing: no preview file
        std::chrono::seconds preview_age;         // negative: in the future
        std::chrono::seconds input_age;
        // When this is false, no input time is passed, so is_preview_valid must read the time from
        // the input itself. If the input has been removed, that read fails and the preview is
        // refused.
        bool pass_input_time;
        bool input_exists;
        bool valid;
    } cases[] = {
        {"fresh and large enough", 65537, 60s, 120s, true, true, true},
        {"exactly 64 KiB", 65536, 60s, 120s, true, true, false},
        {"missing", std::nullopt, 60s, 120s, true, true, false},
        {"older than its input", 65537, 120s, 60s, true, true, false},
        {"in the future", 65537, -3600s, 120s, true, true, false},
        {"47 hours old", 65537, 47h, 50h, true, true, true},
        {"49 hours old", 65537, 49h, 50h, true, true, false},
        {"input time read again", 65537, 60s, 120s, false, true, true},
        {"input time unknown", 65537, 60s, 120s, false, false, false},
    };
    // Each case writes a 10-byte input and, unless preview_size is empty, a preview of that size
    // and age. The preview must be over 65536 bytes, not older than its input, not in the future,
    // and under the expiry, which lies between 47 and 49 hours.
    TempDir dir;
    for (const auto& c : cases) {
        auto input = dir / "input.mp4";
        auto preview = dir / "preview.mp4";
        write_bytes(input, 10);
        set_age(input, c.input_age);
        // Read before the input may be removed, so the cases that pass the time still have it.
        auto input_time = file_mtime(input);
        ASSERT_TRUE(input_time);
        if (!c.input_exists) fs::remove(input);
        fs::remove(preview);
        if (c.preview_size) {
            write_bytes(preview, *c.preview_size);
            set_age(preview, c.preview_age);
        }
        // Passing nullopt here makes the function find the input time on its own.
        auto given = c.pass_input_time ? input_time : std::nullopt;
        EXPECT_EQ(is_preview_valid(input, given, preview), c.valid) << c.what;
    }
}

TEST(PreviewMtime, WholeSecondsSince1970AndZeroBefore) {
    // Seconds are cut, not rounded, so 1700000000.999999999 gives 1700000000. Times before 1970,
    // such as -1 s plus half a second, clamp to 0.
    EXPECT_EQ(input_mtime_secs({1700000000, 999999999}), 1700000000u);
    EXPECT_EQ(input_mtime_secs({0, 0}), 0u);
    EXPECT_EQ(input_mtime_secs({-1, 500000000}), 0u);
}

TEST_F(PreviewTest, MissingInputFailsWithAFinishEvent) {
    test::RecordingApp app;
    // Both a missing file and a directory get the answer Input file not found, and each failure
    // still sends its own preview:finish event with that error.
    for (const fs::path& input : {media / "missing.mp4", media.path()}) {
        auto answer = request(app, input).get();
        ASSERT_FALSE(answer) << input;
        EXPECT_EQ(answer.error(), "Input file not found");
    }
    auto finishes = app.events_named("preview:finish");
    ASSERT_EQ(finishes.size(), 2u);
    for (const auto& finish : finishes) {
        expect_finish(finish.payload, false, "error", "Input file not found");
    }
}

// Names are judged by pattern and age. preview_*.mp4 and intermediate_*.mkv files go at 49 hours
// and stay at 47, whatever follows the prefix. Files dated in the future, other prefixes or
// extensions, and names that are not valid UTF-8 all stay.
TEST_F(PreviewTest, CleanupDeletesOnlyOldCacheFilesAndDeadRunsTemporaries) {
    using namespace std::chrono_literals;
    auto cache = previews();
    fs::create_directories(cache);
    struct Entry {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    } entries[] = {
        {"preview_x.mp4", 49h, false},
        {"preview_y_0123456789abcdef.mp4", 72h, false},
        {"preview_new.mp4", 47h, true},
        {"preview_future.mp4", -72h, true},
        {"intermediate_x.mkv", 72h, false},
        {"intermediate_new.mkv", 47h, true},
        {"other.mp4", 72h, true},
        {"preview_x.mkv", 72h, true},
        {"preview_bad\xff.mp4", 72h, true},
        // A production's temporary that no process holds any more, and look-alikes.
        {".preview_x_0123456789abcdef.mp4.reelkit-0123456789abcdef.mp4.part", 1h, false},
        {"preview_x.mp4.part", 72h, true},
        {".preview_x.mp4.part", 72h, true},
    };
    // Every entry is one byte, so only name and age decide. The hidden temporary in the reelkit
    // form goes at just one hour, while the plain .part look-alikes stay even at 72 hours.
    for (const auto& e : entries) {
        write_bytes(cache / e.name, 1);
        set_age(cache / e.name, e.age);
    }
    // A link is judged by its own time, never by the old file it points at.
    write_bytes(media / "old.mp4", 1);
    set_age(media / "old.mp4", 72h);
    // The link is new while its target is 72 hours old. The cleanup must keep the link and must
    // not delete, through it, a file outside the cache.
    fs::create_symlink(media / "old.mp4", cache / "preview_link.mp4");

    // Any existing input triggers the cleanup, even one that then fails to probe (and sends
    // no finish event).
    std::ofstream(media / "garbage.mp4") << "not a video";
    test::RecordingApp app;
    // The garbage input exists, so the cleanup runs. The probe then fails with an ffprobe error
    // and sends no finish event, which shows that the cleanup happens before probing.
    auto answer = request(app, media / "garbage.mp4").get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("ffprobe failed: ")) << answer.error();
    EXPECT_TRUE(app.events_named("preview:finish").empty());

    for (const auto& e : entries) EXPECT_EQ(fs::exists(cache / e.name), e.kept) << e.name;
    EXPECT_TRUE(fs::is_symlink(cache / "preview_link.mp4"));
    EXPECT_TRUE(fs::exists(media / "old.mp4"));
}

class PreviewConcurrency : public PreviewTest, public ::testing::WithParamInterface<int> {};

// All requests start before any answer is read. The wrapper log must show a single ffmpeg run,
// every answer must carry the same path, and each request must send one finish event.
TEST_P(PreviewConcurrency, ConcurrentRequestsShareOneRun) {
    const int count = GetParam();
    auto input = make_clip("clip.mp4");
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);
    std::vector<std::future<Result<json>>> pending;
    for (int i = 0; i < count; ++i) pending.push_back(request(app, input));
    std::set<std::string> paths;
    for (auto& p : pending) {
        auto answer = p.get();
        ASSERT_TRUE(answer) << answer.error();
        paths.insert(answer->get<std::string>());
    }
    EXPECT_EQ(runs(), 1u);
    ASSERT_EQ(paths.size(), 1u);
    const fs::path preview = *paths.begin();
    EXPECT_EQ(preview.parent_path(), previews());
    EXPECT_TRUE(preview.filename().string().starts_with("preview_clip_")) << preview;
    // Over 64 KiB, the size a preview must exceed to count as valid.
    EXPECT_GT(fs::file_size(preview), 65536u);

    auto finishes = app.events_named("preview:finish");
    ASSERT_EQ(finishes.size(), static_cast<std::size_t>(count));
    for (const auto& f : finishes) expect_finish(f.payload, true, "path", preview.string());
}

// Names the instances, for example 2AtOnce and 10AtOnce.
INSTANTIATE_TEST_SUITE_P(Requests, PreviewConcurrency, ::testing::Values(2, 10),
                         [](const auto& p) { return std::to_string(p.param) + "AtOnce"; });

// The second request for an unchanged input answers the same path without a run, but it still
// sends its own finish event.
TEST_F(PreviewTest, ValidPreviewIsReusedUntilTheInputChanges) {
    auto input = make_clip("clip.mp4");
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);
    auto first = request(app, input).get();
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(runs(), 1u);

    auto again = request(app, input).get();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(runs(), 1u);
    auto finishes = app.events_named("preview:finish");
    ASSERT_EQ(finishes.size(), 2u);
    expect_finish(finishes[1].payload, true, "path", first->get<std::string>());

    // A new modification time gives a new key; the old preview stays until it expires.
    set_age(input, std::chrono::seconds(100));
    // The new mtime changes the mtime_secs field of the key, so this request makes a second
    // preview under a new name, and the first file stays in the cache.
    auto touched = request(app, input).get();
    ASSERT_TRUE(touched) << touched.error();
    EXPECT_NE(*touched, *first);
    EXPECT_EQ(runs(), 2u);
    EXPECT_TRUE(fs::exists(first->get<std::string>()));
}

// Builds the same key the request will build and plants a file at that path, so the size threshold
// is tested without any run.
TEST_F(PreviewTest, APreviewOfExactly64KiBIsRebuilt) {
    auto input = make_clip("clip.mp4");
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);

    // The path the request will use, from the input's status and probe.
    auto meta = probe_meta(app.app(), input);
    ASSERT_TRUE(meta) << meta.error();
    auto status = read_file_status(input);
    ASSERT_TRUE(status) << status.error();
    // transport_stream is false because clip.mp4 has no transport-stream extension. The codec
    // comes from the same probe the request makes.
    auto key = preview_key({.input_path = input.string(),
                            .size = status->size,
                            .mtime_secs = input_mtime_secs(status->mtime),
                            .video_codec = meta->video_codec.value_or(""),
                            .transport_stream = false});
    auto cache = previews();
    fs::create_directories(cache);
    auto planted = preview_file(cache, "clip", key);

    // 65537 bytes of filler is taken as a valid preview: the answer is the planted path, ffmpeg
    // never runs, and the file is left as it is.
    write_bytes(planted, 65537);  // one byte more is taken as it is
    auto reused = request(app, input).get();
    ASSERT_TRUE(reused) << reused.error();
    EXPECT_EQ(*reused, planted.string());
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(fs::file_size(planted), 65537u);

    // At exactly 65536 bytes the file is not valid, so one run replaces it at the same path. Its
    // new size and first bytes show that it was rewritten.
    write_bytes(planted, 65536);
    auto rebuilt = request(app, input).get();
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(*rebuilt, planted.string());
    EXPECT_EQ(runs(), 1u);
    EXPECT_NE(fs::file_size(planted), 65536u);
    EXPECT_NE(test::slurp(planted).substr(0, 8), std::string(8, 'x'));
}

// A transport stream takes two runs: an encode to Matroska, then a stream copy into MP4.
TEST_F(PreviewTest, TransportStreamGoesThroughAnIntermediate) {
    auto input = make_clip("clip.MTS", kTsSource, {"-f", "mpegts"});
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);
    auto answer = request(app, input).get();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path preview = answer->get<std::string>();
    // The key is the part of the returned file's stem that follows preview_clip_.
    const std::string key = preview.stem().string().substr(std::string("preview_clip_").size());

    // Both stages write temporaries beside the final names; only the preview is moved into place.
    auto seen = logged_runs(runs_log);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_FALSE(seen[0].empty());
    ASSERT_FALSE(seen[1].empty());
    // The output path is the last argument of each run, as the expected lists below place it.
    const fs::path intermediate = seen[0].back();
    const fs::path written = seen[1].back();
    EXPECT_EQ(intermediate.parent_path(), previews());
    EXPECT_TRUE(is_temporary_for(intermediate, "intermediate_clip_" + key + ".mkv", "mkv.part"))
        << intermediate;
    EXPECT_EQ(written.parent_path(), previews());
    EXPECT_TRUE(is_temporary_for(written, preview.filename().string(), "mp4.part")) << written;
    // The first stage caps the height at 720 without upscaling, rounds both sides to even numbers,
    // and fixes a keyframe every 48 frames at 24 fps with no B-frames. The comma inside min is
    // escaped so the filter graph does not split there.
    EXPECT_EQ(seen[0],
              concat({kHead,
                      kTsInput,
                      {"-t", "2.000", "-i", input.string()},
                      kVideoOnlyX264,
                      {"-vf",
                       "fps=24,scale=-2:min(720\\,ih):force_original_aspect_ratio=decrease,"
                       "scale=trunc(iw/2)*2:trunc(ih/2)*2",
                       "-threads", "0", "-x264-params",
                       "keyint=48:min-keyint=48:scenecut=0:bframes=0:ref=1", "-f", "matroska",
                       intermediate.string()}}));
    // The second stage only copies the first video stream from the intermediate's temporary into
    // MP4 with faststart.
    EXPECT_EQ(seen[1],
              concat({kHead,
                      {"-i", intermediate.string(), "-map", "0:v:0?", "-an", "-sn", "-dn", "-c",
                       "copy", "-movflags", "+faststart", "-f", "mp4", written.string()}}));
    // Afterwards the cache holds only the preview; the intermediate and both temporaries are gone.
    EXPECT_EQ(test::sorted_names_in(previews()),
              std::vector<std::string>{preview.filename().string()});
    EXPECT_GT(fs::file_size(preview), 65536u);
}

// The wrapper fails any run that has a copy argument, and only the second stage has one. The
// stderr text, newline included, becomes the error unchanged, and the cache is left empty,
// intermediate included.
TEST_F(PreviewTest, FailedSecondStageLeavesNoIntermediate) {
    auto input = make_clip("clip.MTS", kTsSource, {"-f", "mpegts"});
    install_ffmpeg_wrapper(
        "for a; do\n  if [ \"$a\" = copy ]; then echo 'remux failed' >&2; exit 1; fi\ndone\n"
        "exec '" +
        real_ffmpeg.string() + "' \"$@\"");
    test::RecordingApp app(tools);
    auto answer = request(app, input).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "remux failed\n");
    EXPECT_EQ(runs(), 2u);
    expect_finish(app.events_named("preview:finish").at(0).payload, false, "error",
                  "remux failed\n");
    EXPECT_TRUE(fs::is_empty(previews()));
}

// The wrapper fails only a run with -f matroska. The first stage therefore fails, and the request
// falls back to a single direct encode to MP4, which succeeds.
TEST_F(PreviewTest, FailedFirstStageFallsBackToOneDirectRun) {
    auto input = make_clip("clip.MTS", kTsSource, {"-f", "mpegts"});
    install_ffmpeg_wrapper(
        "prev=\nfor a; do\n"
        "  if [ \"$prev\" = -f ] && [ \"$a\" = matroska ]; then echo 'no matroska' >&2; exit 1; "
        "fi\n"
        "  prev=$a\ndone\nexec '" +
        real_ffmpeg.string() + "' \"$@\"");
    test::RecordingApp app(tools);
    auto answer = request(app, input).get();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path preview = answer->get<std::string>();

    auto seen = logged_runs(runs_log);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_FALSE(seen[1].empty());
    const fs::path written = seen[1].back();
    EXPECT_TRUE(is_temporary_for(written, preview.filename().string(), "mp4.part")) << written;
    // Unlike the two-stage path, the direct run scales to 720 lines with
    // force_original_aspect_ratio=decrease, with no min and no even rounding.
    EXPECT_EQ(seen[1], concat({kHead,
                               kTsInput,
                               {"-t", "2.000", "-i", input.string()},
                               kVideoOnlyX264,
                               {"-vf", "fps=24,scale=-2:720:force_original_aspect_ratio=decrease",
                                "-threads", "0", "-movflags", "+faststart", "-f", "mp4",
                                written.string()}}));
    // The failed first stage leaves nothing behind either.
    EXPECT_EQ(test::sorted_names_in(previews()),
              std::vector<std::string>{preview.filename().string()});
    expect_finish(app.events_named("preview:finish").at(0).payload, true, "path", preview.string());
}

TEST_F(PreviewTest, DurationLimitsTheInputOnlyWhenKnown) {
    // A raw H.264 stream has no container duration, so the probe reports 0.
    auto raw = media / "raw.h264";
    test::make_video(raw, concat({kClipSource, {"-c:v", "libx264", "-f", "h264"}}));
    auto clip = make_clip("clip.mp4");
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);
    (void)request(app, raw).get();
    (void)request(app, clip).get();

    auto seen = logged_runs(runs_log);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::find(seen[0].begin(), seen[0].end(), "-t"), seen[0].end());
    // Index 5 is just past the five kHead entries. The raw stream's run starts with -i at once,
    // since its probed duration is 0, while the mp4's run starts with -t 2.000.
    EXPECT_EQ(Args(seen[0].begin() + 5, seen[0].begin() + 7), (Args{"-i", raw.string()}));
    EXPECT_EQ(Args(seen[1].begin() + 5, seen[1].begin() + 9),
              (Args{"-t", "2.000", "-i", clip.string()}));
}

// Without upscaling, the 160x120 source in a .ts file gives too small a preview, so an ffmpeg that
// succeeds still ends in Unable to generate preview.
TEST_F(PreviewTest, ValidRunWithTooSmallAResultIsUnableToGenerate) {
    // Transport streams are not upscaled: a tiny picture yields a preview under 64 KiB.
    auto input = make_clip("small.ts", kClipSource, {"-f", "mpegts"});
    test::RecordingApp app;
    auto answer = request(app, input).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Unable to generate preview");
    expect_finish(app.events_named("preview:finish").at(0).payload, false, "error",
                  "Unable to generate preview");
    EXPECT_TRUE(fs::is_empty(previews()));  // preview deleted, intermediate too
}

// The script sleeps two seconds and then fails, so all three requests join the first production.
// Two of them get the encoder's error: the first producer and one woken waiter that then runs
// ffmpeg itself. The third is told of the race.
TEST_F(PreviewTest, FailedProductionWakesWaitersAndOneLosesTheRace) {
    auto input = make_clip("clip.mp4");
    // Slow enough that all three requests are inside the first production together.
    install_ffmpeg_wrapper("sleep 2\necho 'encoder exploded' >&2\nexit 1");
    test::RecordingApp app(tools);
    std::vector<std::future<Result<json>>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(request(app, input));
    std::multiset<std::string> errors;
    for (auto& p : pending) {
        auto answer = p.get();
        ASSERT_FALSE(answer);
        errors.insert(answer.error());
    }
    const std::string race = "Preview generation race; please retry";
    EXPECT_EQ(errors.count("encoder exploded\n"), 2u);
    EXPECT_EQ(errors.count(race), 1u);
    EXPECT_EQ(runs(), 2u);  // the first producer and one woken waiter
    std::multiset<std::string> reported;
    for (const auto& f : app.events_named("preview:finish")) {
        expect_finish(f.payload, false, "error", f.payload.value("error", ""));
        reported.insert(f.payload.value("error", ""));
    }
    // Comparing multisets checks that each answer's error was reported in exactly one finish
    // event.
    EXPECT_EQ(reported, errors);

    // Failed producers left the flight free: a working ffmpeg now produces the preview.
    install_ffmpeg_wrapper();
    // The script in tools was rewritten before this request, so the working wrapper now serves the
    // same app.
    auto answer = request(app, input).get();
    ASSERT_TRUE(answer) << answer.error();
}

// The script writes some bytes and then hangs, and meanwhile the cache holds only a hidden
// .mp4.part temporary. After SIGKILL the request fails with the generic ffmpeg failed, since the
// script wrote no error text, and the temporary is removed.
TEST_F(PreviewTest, KilledEncodeLeavesNothingBehind) {
    auto input = make_clip("clip.mp4");
    const auto pid_file = media / "ffmpeg.pid";
    test::write_script(tools / "ffmpeg", hangs_while_writing(pid_file));
    test::RecordingApp app(tools);
    auto pending = request(app, input);
    const auto pid = wait_for_pid(pid_file);
    ASSERT_TRUE(pid);
    const auto during = test::sorted_names_in(previews());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].starts_with(".preview_clip_") && during[0].ends_with(".mp4.part"));

    ::kill(*pid, SIGKILL);
    // The answer arrives only once the killed script has ended, so the check of the empty cache
    // that follows runs after the clean-up.
    auto answer = pending.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "ffmpeg failed");
    EXPECT_TRUE(fs::is_empty(previews()));
}

TEST_F(PreviewTest, HostKilledMidEncodeLeavesNoPreviewAndItsTemporaryIsRemovedLater) {
    auto input = make_clip("clip.mp4");
    const auto pid_file = media / "ffmpeg.pid";
    test::write_script(tools / "ffmpeg", hangs_while_writing(pid_file));
    const auto binary = test::install_binary_copy(tools);
    {
        // HostProcess is scoped so that the host ends at the closing brace while the fake encode
        // is still sleeping.
        test::HostProcess host(binary, {"XDG_CACHE_HOME=" + cache_home.path().string()});
        host.send(
            json{{"id", 1}, {"cmd", "prepare_preview"}, {"args", {{"inputPath", input.string()}}}}
                .dump());
        ASSERT_TRUE(wait_for_pid(pid_file));
    }  // the host is killed while the preview is being written
    // The pid file already exists, so this returns at once. The orphaned script is killed so that
    // it cannot touch its temporary any more.
    if (auto pid = wait_for_pid(pid_file)) ::kill(*pid, SIGKILL);  // the orphaned encode
    const auto left = test::sorted_names_in(previews());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".preview_clip_") && left[0].ends_with(".mp4.part"));

    // Some time later the next request removes the dead run's temporary and makes the preview.
    set_age(previews() / left[0], std::chrono::seconds(3600));
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);
    auto answer = request(app, input).get();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path preview = answer->get<std::string>();
    EXPECT_GT(fs::file_size(preview), 65536u);
    EXPECT_EQ(test::sorted_names_in(previews()),
              std::vector<std::string>{preview.filename().string()});
    EXPECT_EQ(runs(), 1u);
}

// The stem is about 250 bytes of a two-byte unit, so the preview name must be shortened. It must
// stay within 255 bytes, remain valid UTF-8, start with preview_ and the stem's first unit, and be
// the only file in the cache.
TEST_F(PreviewTest, LongStemGivesAValidPreviewWithAShortenedName) {
    std::string stem;
    while (stem.size() < 250) stem += "\xC3\xA9";  // as long as a file name allows
    auto input = make_clip(stem + ".mp4");
    test::RecordingApp app;
    auto answer = request(app, input).get();
    ASSERT_TRUE(answer) << answer.error();
    const fs::path preview = answer->get<std::string>();
    const std::string name = preview.filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(name)) << name;
    EXPECT_TRUE(name.starts_with("preview_\xC3\xA9")) << name;
    EXPECT_GT(fs::file_size(preview), 65536u);
    EXPECT_EQ(test::sorted_names_in(previews()), std::vector<std::string>{name});
}

// transcode_preview is given a one-second limit while the script sleeps for 60, so the script must
// be killed, reported as ffmpeg timeout, and reaped. kill(pid, 0) failing with ESRCH confirms that
// no process, not even a zombie, is left.
TEST_F(PreviewTest, HungFfmpegIsKilledAtTheTimeLimit) {
    auto pid_file = media / "pid";
    test::write_script(tools / "ffmpeg", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
    test::RecordingApp app(tools);
    auto status = transcode_preview(app.app(), media / "in.mp4", media / "out.mp4", "1.000", false,
                                    std::chrono::seconds(1));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "ffmpeg timeout");
    auto pid = std::stoi(test::slurp(pid_file));
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);
}

// A failure returns the whole standard error, not only its last line. Error output that is only
// whitespace falls back to ffmpeg failed, as does a run killed by a signal. A zero exit is a
// success even when stderr holds warnings.
TEST_F(PreviewTest, FailedRunReportsItsWholeErrorOutput) {
    struct Case {
        const char* script;
        std::optional<std::string> error;  // nothing: success
    } cases[] = {
        {"echo 'first' >&2; echo 'second' >&2; exit 1", "first\nsecond\n"},
        {"printf ' \\n\\t' >&2; exit 3", "ffmpeg failed"},
        {"echo 'only a warning' >&2; echo out; exit 0", std::nullopt},
        {"kill -9 $$", "ffmpeg failed"},
    };
    for (const auto& c : cases) {
        test::write_script(tools / "ffmpeg", c.script);
        test::RecordingApp app(tools);
        auto status = run_ffmpeg(app.app(), {});
        if (c.error) {
            ASSERT_FALSE(status) << c.script;
            EXPECT_EQ(status.error(), *c.error) << c.script;
        } else {
            EXPECT_TRUE(status) << c.script << ": " << status.error();
        }
    }
}

// A bare 1 with spaces around it is refused before ffmpeg starts, so the wrapper log stays empty.
TEST_F(PreviewTest, InvalidOutputPathRunsNothing) {
    install_ffmpeg_wrapper();
    test::RecordingApp app(tools);
    auto status = transcode_preview(app.app(), media / "in.mp4", " 1 ", std::nullopt, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Invalid ffmpeg output path");
    EXPECT_EQ(runs(), 0u);
}

// Runs the real binary as a stdio host with the test's cache folder. Each request line gets an
// answer under its own id with the path in ok, and the second request is served from the cache
// with the same path. Both finish events, read from the host's event stream, carry that path.
TEST_F(PreviewTest, StdioHostAnswersThePathAndSendsTheFinishEvent) {
    auto input = make_clip("clip.mp4");
    test::HostProcess host(REELKIT_BINARY, {"XDG_CACHE_HOME=" + cache_home.path().string()});
    host.send(json{{"id", 1}, {"cmd", "prepare_preview"}, {"args", {{"inputPath", input.string()}}}}
                  .dump());
    auto first = host.answer_for(1);
    ASSERT_TRUE(first.contains("ok")) << first;
    const std::string path = first["ok"];
    EXPECT_EQ(fs::path(path).parent_path(), previews());
    host.send(json{{"id", 2}, {"cmd", "prepare_preview"}, {"args", {{"inputPath", input.string()}}}}
                  .dump());
    auto second = host.answer_for(2);
    EXPECT_EQ(second["ok"], path);
    EXPECT_EQ(host.wait(), 0);

    std::vector<json> finishes;
    for (const auto& e : host.events) {
        if (e["event"] == "preview:finish") finishes.push_back(e["payload"]);
    }
    ASSERT_EQ(finishes.size(), 2u);
    for (const auto& f : finishes) expect_finish(f, true, "path", path);
}

}  // namespace
}  // namespace reelkit
