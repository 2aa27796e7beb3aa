/*
 * Tests probe_meta, which runs ffprobe on a media file and returns its duration, the first video
 * and audio codec names and a creation moment. It also tests parse_ffprobe_json, which accepts or
 * rejects the tool's JSON text. Real clips are built with test::make_video. Other tests write a
 * script named ffprobe into the temp folder and build a RecordingApp from that folder, so that
 * script is the tool that runs. Failures come back as error text in the result, and the assertions
 * print it.
 */
#include "utils/probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "scoped_env.h"
#include "test_support.h"

namespace reelkit {
namespace {

using test::TempDir;

using test::ScopedTimeZone;

// Each test gets a fresh temp folder and recorder; app() hands probe_meta the App it needs to find
// and run the tool.
class ProbeTest : public ::testing::Test {
  protected:
    TempDir dir;
    test::RecordingApp recorder;
    const App& app() { return recorder.app(); }
};

TEST_F(ProbeTest, ReadsDurationCodecsAndCreationTag) {
    // A fixed zone one hour east of UTC makes the local text deterministic: the tag 10:15:30Z
    // becomes 11:15 local with offset 3600, formatted as a two-digit year and hours-minutes
    // without seconds.
    ScopedTimeZone tz("CET-1");
    auto file = dir / "tagged.mov";
    auto opts = test::lavfi_av(2.0);
    opts.insert(opts.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-metadata",
                             "creation_time=2024-03-01T10:15:30.000000Z"});
    test::make_video(file, opts);
    auto meta = probe_meta(app(), file);
    ASSERT_TRUE(meta) << meta.error();
    // The container duration can differ slightly from the 2 s source, hence the tolerance.
    EXPECT_NEAR(meta->duration, 2.0, 0.1);
    EXPECT_EQ(meta->video_codec, "h264");
    EXPECT_EQ(meta->audio_codec, "aac");
    EXPECT_EQ(format_moment_local(meta->created), "24-03-01_11-15");
    EXPECT_EQ(meta->created.offset_seconds, 3600);
}

TEST_F(ProbeTest, AudioBeforeVideoAndNoTagFallsBackToTheFileTime) {
    auto file = dir / "audio-first.mkv";
    auto opts = test::lavfi_av(1.0);
    // Putting the audio stream ahead of the video stream checks that codecs are chosen by stream
    // type, not by position.
    opts.insert(opts.end(), {"-map", "1:a", "-map", "0:v", "-c:v", "mpeg4", "-c:a", "libopus"});
    test::make_video(file, opts);
    auto meta = probe_meta(app(), file);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->video_codec, "mpeg4");
    EXPECT_EQ(meta->audio_codec, "opus");
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // No creation_time tag was written, so the file time is used; 120'000'000 microseconds allows
    // two minutes between writing the file and this check.
    EXPECT_LE(std::llabs(meta->created.utc_micros - now), 120'000'000);
    EXPECT_EQ(meta->created.utc_micros % 1'000'000, 0);  // whole seconds
}

// A raw h264 elementary stream gives ffprobe no duration to report: the result is 0 with success,
// and audio_codec stays empty.
TEST_F(ProbeTest, NoReadableDurationIsZeroNotAFailure) {
    auto file = dir / "raw.h264";
    test::make_video(file, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v",
                            "libx264", "-f", "h264"});
    auto meta = probe_meta(app(), file);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->duration, 0.0);
    EXPECT_EQ(meta->video_codec, "h264");
    EXPECT_FALSE(meta->audio_codec);
}

TEST_F(ProbeTest, RejectedFileAndMissingFileFailWithTheToolsText) {
    std::ofstream(dir / "garbage.mp4") << "this is not a video";
    auto garbage = probe_meta(app(), dir / "garbage.mp4");
    ASSERT_FALSE(garbage);
    // The tool's own stderr is passed on after the prefix, which is why the text ends in a
    // newline.
    EXPECT_TRUE(garbage.error().starts_with("ffprobe failed: ")) << garbage.error();
    EXPECT_EQ(garbage.error().back(), '\n');

    auto missing = probe_meta(app(), dir / "missing.mp4");
    ASSERT_FALSE(missing);
    // The missing-file error carries the tool's message rather than a separate existence check.
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST_F(ProbeTest, NonUtf8PathIsRejectedBeforeRunning) {
    // The path holds a byte that is not valid UTF-8, and the result is a fixed error text instead
    // of a tool message.
    auto meta = probe_meta(app(), dir / "bad\xff.mp4");
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), "Invalid input path");
}

TEST_F(ProbeTest, GarbageOutputFromTheToolIsReadAsAnEmptyDocument) {
    // A probe that prints nonsense and exits 0: duration 0, no codecs, file time.
    test::write_script(dir / "ffprobe", "echo '{\"format\": {\"duration\": \"7\"}} trailing'");
    std::ofstream(dir / "clip.mp4") << "x";
    test::RecordingApp fake(dir.path());
    auto meta = probe_meta(fake.app(), dir / "clip.mp4");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->duration, 0.0);
    EXPECT_FALSE(meta->video_codec);
}

// Durations and tags must be strings, nulls are allowed for format and streams, and a key repeated
// in the same object makes the whole document unreadable.
TEST(FFProbeJsonParse, ReadsOnlyWellFormedDocuments) {
    struct Case {
        const char* text;
        bool readable;
    } cases[] = {
        {R"({"streams": [{"codec_type": "video"}], "format": {"duration": "1.5"}})", true},
        {R"({"format": null, "streams": null, "programs": []})", true},
        {R"({"format": {"duration": 1.5}})", false},
        {R"({"format": {"tags": {"creation_time": 5}}})", false},
        {R"({"format": {}, "format": {}})", false},
        {R"({"streams": [{"codec_name": "h264", "codec_name": "hevc"}]})", false},
        {"not json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_ffprobe_json(c.text).has_value(), c.readable) << c.text;
}

// The first video stream has no codec_name and is skipped, data streams are ignored, and the first
// named video wins over the later h264. A duration of " N/A " reads as 0.
TEST_F(ProbeTest, SkipsStreamsWithoutNameAndKeepsTheFirstOfEachType) {
    test::write_script(dir / "ffprobe",
                       R"(cat <<'EOF'
{"streams": [{"codec_type": "video"}, {"codec_type": "data", "codec_name": "bin"},
             {"codec_type": "audio", "codec_name": "mp3"}, {"codec_type": "video", "codec_name": "hevc"},
             {"codec_type": "video", "codec_name": "h264"}],
 "format": {"duration": " N/A ", "tags": {"creation_time": "2024-03-01T10:15:30"}}}
EOF)");
    std::ofstream(dir / "clip.mp4") << "x";
    test::RecordingApp fake(dir.path());
    auto meta = probe_meta(fake.app(), dir / "clip.mp4");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->video_codec, "hevc");
    EXPECT_EQ(meta->audio_codec, "mp3");
    EXPECT_EQ(meta->duration, 0.0);
    // The tag has no offset, so the file's own time is used.
    EXPECT_GT(meta->created.utc_micros, 1'600'000'000'000'000);
}

}  // namespace
}  // namespace reelkit
