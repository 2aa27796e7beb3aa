/*
 * Tests the convert command at three levels. The pure plan functions (`encode_rates`,
 * `convert_flags`, `parse_output_format` and the four argument lists) are checked against fixed
 * cases. `ConvertJobTest` runs convert_and_move in process through `RecordingApp` on private
 * copies of generated media, and one test drives the real binary through `HostProcess`. Fake
 * ffmpeg and ffprobe scripts in a tools folder fail chosen files, log their arguments or hold a
 * run behind a gate file, so that cancels land at known points. Event checks rely on this order:
 * progress events, then a closing progress event, then convert:finish.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "commands/convert/convert_jobs.h"
#include "commands/convert/convert_plan.h"
#include "convert_fixtures.h"
#include "scoped_env.h"
#include "test_support.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;
using test::RecordedEvent;
using test::TempDir;

// Splits on whitespace, so an expected argument list can be written as one readable string.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// ----- The plan: rates, flags and argument lists -----

TEST(ConvertPlan, RatesFollowTheSourceBitRateWithFloors) {
    // The expectations fit mp4 max = 1.1 × source kbps and avi video = 0.95 × source kbps, with
    // avi max 1.15 × that and each buffer twice its max. For example, 100,000,000 bytes over 100 s
    // is 8000 kbps, giving 8800, 7600 and 8740. The 1 ms row is 1000 bytes, or 8000 kbps again.
    struct Case {
        double size;
        double seconds;
        EncodeRates expected;  // mp4 max, mp4 buffer, avi video, avi max, avi buffer
    } cases[] = {
        {100'000'000, 100, {8800, 17600, 7600, 8740, 17480}},
        {1'000, 10, {600, 1200, 800, 1000, 2000}},     // below every floor
        {69'375, 1, {611, 1222, 800, 1000, 2000}},     // 610.5 rounds up
        {108'750, 1, {957, 1914, 827, 1000, 2000}},    // 826.5 rounds up
        {1'000, 0, {8800, 17600, 7600, 8740, 17480}},  // no duration counts as 1 ms
    };
    // The failure message prints every field, since `EncodeRates` has no stream output of its own.
    for (const auto& c : cases) {
        const EncodeRates r = encode_rates(c.size, c.seconds);
        EXPECT_EQ(r, c.expected) << c.size << " bytes / " << c.seconds << " s -> " << r.mp4_max
                                 << " " << r.mp4_buffer << " " << r.avi_video << " " << r.avi_max
                                 << " " << r.avi_buffer;
    }
}

TEST(ConvertPlan, FlagsPickTheCheapestRoute) {
    using T = OutputFormat;
    const std::optional<std::string> none;
    struct Case {
        const char* ext;
        T target;
        std::optional<std::string> video, audio;
        ConvertFlags expected;  // ts, fit, re-encode, two-pass, part file
    } cases[] = {
        {"mov", T::Mp4, "h264", "aac", {false, true, false, false, true}},
        {"mov", T::Mov, "h264", none, {false, true, false, false, false}},
        {"mp4", T::Mov, "h264", "mp3", {false, true, false, false, false}},
        {"ts", T::Mp4, "h264", "aac", {true, true, false, true, true}},
        {"m2ts", T::Mov, "h264", "aac", {true, true, false, true, false}},
        {"mts", T::Mp4, "h264", "ac3", {true, false, true, false, false}},
        {"mp4", T::Mp4, "hevc", "opus", {false, false, true, false, false}},
        {"mp4", T::Avi, "hevc", "aac", {false, false, true, false, false}},
        {"ts", T::Avi, "h264", "ac3", {true, false, false, false, false}},  // avi keeps any audio
        {"mov", T::Avi, none, "aac", {false, false, true, false, false}},
    };
    // The target is printed as its enum number because `OutputFormat` has no text form here.
    for (const auto& c : cases) {
        const ConvertFlags f = convert_flags(c.ext, c.target, c.video, c.audio);
        EXPECT_EQ(f, c.expected) << c.ext << " " << c.video.value_or("-") << "/"
                                 << c.audio.value_or("-") << " -> " << static_cast<int>(c.target);
    }
    // Parsing ignores case but accepts only the exact word: a leading space fails, and mkv is not
    // a supported target.
    EXPECT_EQ(parse_output_format("mp4"), T::Mp4);
    EXPECT_EQ(parse_output_format("AVI"), T::Avi);
    EXPECT_EQ(parse_output_format("Mov"), T::Mov);
    EXPECT_FALSE(parse_output_format("mkv"));
    EXPECT_FALSE(parse_output_format(" mp4"));
}

// The temporaries get fixed names here: output "/t/o", part "/t/p", intermediate "/t/m".
FilePlan plan_for(const fs::path& source, OutputFormat target,
                  const std::optional<std::string>& video,
                  const std::optional<std::string>& audio) {
    // Drops the dot of the extension, as `convert_flags` expects; every source used here has one.
    // The rates are those of the 8000 kbps case, hence 8800k and 17600k in `x264`.
    const std::string ext = source.extension().string().substr(1);
    return FilePlan{.target = target,
                    .flags = convert_flags(ext, target, video, audio),
                    .rates = encode_rates(100'000'000, 100),
                    .audio_codec = audio,
                    .source = source,
                    .output = "/t/o",
                    .part = "/t/p",
                    .matroska = "/t/m"};
}

TEST(ConvertPlan, ArgumentListsInOrder) {
    // The head shared by every run, followed by the stream mapping: first video, all audio if any,
    // no subtitles or data.
    const std::string head = "-hide_banner -loglevel error -nostats -nostdin -y ";
    const std::string a_head = "-map 0:v:0 -map 0:a? -sn -dn ";
    const std::string x264 =
        " -pix_fmt yuv420p -crf 23 -preset fast -maxrate 8800k -bufsize 17600k -profile:v high ";

    // Remux into the part file; a relative path cannot turn into an option. Every target is
    // a temporary, so the muxer is always named.
    auto remux = plan_for("in/-rec.mov", OutputFormat::Mp4, "h264", "aac");
    // Only the relative path gets the "file:" prefix, so a name starting with '-' cannot be read
    // as an option; absolute paths stay bare.
    EXPECT_EQ(convert_list_a(remux), words(head + "-i file:in/-rec.mov " + a_head +
                                           "-c copy -f mp4 -progress pipe:1 /t/p"));
    // The second run moves the index forward while copying from the part file into the output.
    EXPECT_EQ(convert_list_d(remux),
              words(head + "-i /t/p -c copy -movflags +faststart -f mp4 /t/o"));

    // An AC-3 transport-stream source is re-encoded in both video and audio. Its flags row has no
    // part file, so faststart is applied in this one run, which writes the output directly.
    auto mts = plan_for("/in/cam.mts", OutputFormat::Mov, "h264", "ac3");
    EXPECT_EQ(convert_list_a(mts),
              words(head + "-i /in/cam.mts " + a_head +
                    "-fflags +genpts -avoid_negative_ts make_zero -c:v libx264" + x264 +
                    "-c:a aac -b:a 128k -movflags +faststart -f mov -progress pipe:1 /t/o"));

    // The encoder passed as the second argument replaces libx264 in the video options; AAC audio
    // is still copied.
    auto hevc = plan_for("/in/a.mp4", OutputFormat::Mp4, "hevc", "aac");
    EXPECT_EQ(convert_list_a(hevc, kFallbackH264Encoder),
              words(head + "-i /in/a.mp4 " + a_head + "-c:v h264" + x264 +
                    "-c:a copy -movflags +faststart -f mp4 -progress pipe:1 /t/o"));

    // The avi re-encode uses the avi rates of the 8000 kbps case (7600k, 8740k, 17480k) and MP3
    // audio.
    auto avi = plan_for("/in/a.mp4", OutputFormat::Avi, "hevc", "opus");
    EXPECT_EQ(convert_list_a(avi),
              words(head + "-i /in/a.mp4 " + a_head +
                    "-c:v mpeg4 -pix_fmt yuv420p -b:v 7600k -maxrate 8740k -bufsize 17480k "
                    "-c:a libmp3lame -b:a 128k -f avi -progress pipe:1 /t/o"));

    // H.264 from a transport stream into avi copies every stream, as the flags row for this route
    // shows.
    auto avi_copy = plan_for("/in/a.ts", OutputFormat::Avi, "h264", "ac3");
    EXPECT_EQ(convert_list_a(avi_copy),
              words(head + "-i /in/a.ts " + a_head + "-c copy -f avi -progress pipe:1 /t/o"));

    auto ts = plan_for("/in/s.ts", OutputFormat::Mp4, "h264", "aac");
    // Run b rebuilds timestamps from the damaged-stream-tolerant input into the matroska
    // intermediate /t/m; run c then remuxes that into the part file.
    EXPECT_EQ(convert_list_b(ts),
              words(head +
                    "-analyzeduration 5M -probesize 5M -fflags +genpts+discardcorrupt+igndts "
                    "-err_detect ignore_err -avoid_negative_ts make_zero -max_interleave_delta 0 "
                    "-i /in/s.ts " +
                    a_head + "-c copy -f matroska -progress pipe:1 /t/m"));
    // mp4 needs "aac_adtstoasc" to turn transport-stream AAC into mp4 form.
    EXPECT_EQ(convert_list_c(ts), words(head + "-i /t/m " + a_head +
                                        "-c copy -bsf:a aac_adtstoasc -movflags +faststart -f mp4 "
                                        "-progress pipe:1 /t/p"));

    // For mov with MP3 audio there is no bitstream filter, and with no part file run c writes the
    // output itself.
    auto ts_mov = plan_for("/in/s.m2ts", OutputFormat::Mov, "h264", "mp3");
    EXPECT_EQ(convert_list_c(ts_mov), words(head + "-i /t/m " + a_head +
                                            "-c copy -movflags +faststart -f mov -progress "
                                            "pipe:1 /t/o"));
}

// ----- The job, run in process on generated media -----

json closing_event(const std::string& id, bool cancelled) {
    // The last progress event of a job; the "cancelled" key appears only when it is true.
    json payload = {{"job_id", id}, {"percentage", 100.0}, {"done", true}};
    if (cancelled) payload["cancelled"] = true;
    return payload;
}

void expect_finish(const RecordedEvent& event, const std::string& id, bool ok, bool cancelled,
                   const std::optional<std::string>& error = std::nullopt) {
    EXPECT_EQ(event.name, "convert:finish");
    EXPECT_EQ(event.payload["job_id"], id);
    EXPECT_EQ(event.payload["ok"], ok);
    EXPECT_EQ(event.payload["cancelled"], cancelled);
    EXPECT_TRUE(event.payload["elapsed_ms"].is_number_unsigned()) << event.payload;
    if (error) {
        EXPECT_EQ(event.payload["error"], *error);
    } else {
        EXPECT_FALSE(event.payload.contains("error")) << event.payload;
    }
}

// Progress events of the runs and copies, then the closing event and the finish event.
void expect_job_events(const std::vector<RecordedEvent>& events, const std::string& id,
                       const std::vector<std::string>& file_names, bool ok, bool cancelled) {
    // Every job sends at least the closing event and the finish event.
    ASSERT_GE(events.size(), 2u);
    // Starting at 1 makes the first progress event's 1-based index at least 1, while later events
    // may repeat an index but never go back.
    std::size_t last_index = 1;
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        const json& p = events[i].payload;
        ASSERT_EQ(events[i].name, "convert:progress") << p;
        EXPECT_EQ(p["job_id"], id);
        EXPECT_EQ(p["files_total"], file_names.size());
        const auto index = p["file_index"].get<std::size_t>();
        EXPECT_GE(index, last_index) << "files are done in order";
        last_index = index;
        ASSERT_LE(index, file_names.size());
        // `file_index` is 1-based, hence index - 1 into `file_names`.
        EXPECT_EQ(p["filename"], file_names[index - 1]);
        ASSERT_TRUE(p["percentage"].is_number()) << p;
        EXPECT_GE(p["percentage"].get<double>(), 0.0);
        EXPECT_LE(p["percentage"].get<double>(), 100.0);
    }
    const auto& closing = events[events.size() - 2];
    EXPECT_EQ(closing.name, "convert:progress");
    EXPECT_EQ(closing.payload, closing_event(id, cancelled));
    expect_finish(events.back(), id, ok, cancelled);
}

// Each test gets its own folder; `out` is not created here, because the job creates the
// destination itself.
class ConvertJobTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path out = dir / "out";

    // A private copy of a shared source, which the job may delete.
    fs::path source(const fs::path& shared, const std::string& name,
                    const std::string& sub = "in") {
        // The copy replaces any earlier copy with the same name within the test.
        fs::create_directories(dir / sub);
        fs::path copy = dir / sub / name;
        fs::copy_file(shared, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // Builds the convert_and_move argument text; the default pattern keeps the source's own name.
    std::string args(const std::vector<fs::path>& sources, const std::string& format,
                     bool remove_originals = false,
                     const std::string& pattern = "{original_name}") const {
        json list = json::array();
        for (const auto& s : sources) list.push_back(s.string());
        return json{{"config",
                     {{"filename_pattern", pattern},
                      {"format", format},
                      {"source_videos", list},
                      {"destination_folder", out.string()},
                      {"remove_originals", remove_originals}}}}
            .dump();
    }

    // Generated once and shared, which is why tests work on copies made by `source`.
    const test::ConvertSources& media = test::convert_sources();
};

double duration_us(const fs::path& file) {
    auto summary = test::summarize_media(file);
    // Microseconds, to match `file_out_time_us` in progress payloads; -1 when the file cannot be
    // read.
    return summary ? summary->duration * 1'000'000.0 : -1;
}

void expect_media(const fs::path& file, const std::string& brand_or_format,
                  const std::string& video, const std::string& audio, double seconds) {
    SCOPED_TRACE(file.filename().string());
    auto summary = test::summarize_media(file);
    ASSERT_TRUE(summary) << "not readable";
    // avi has no major brand, so it is recognized by format name; every other container is
    // recognized by brand.
    if (brand_or_format == "avi") {
        EXPECT_EQ(summary->format_name, "avi");
    } else {
        EXPECT_EQ(summary->brand, brand_or_format);
    }
    EXPECT_EQ(summary->video, video);
    EXPECT_EQ(summary->audio, audio);
    // Allows 0.3 s either way, as remuxing and re-encoding may shift the end slightly.
    EXPECT_NEAR(summary->duration, seconds, 0.3);
}

TEST_F(ConvertJobTest, EveryRouteToMp4) {
    const std::vector<fs::path> sources = {
        source(media.mov, "rec.mov"),    source(media.ts, "stream.ts"),
        source(media.mts, "camera.mts"), source(media.avi, "old.avi"),
        source(media.hevc, "phone.mp4"),
    };
    test::RecordingApp recorder;
    // The checks that follow rely on the job having finished by the time `call` returns.
    auto answer = recorder.call("convert_and_move", args(sources, "mp4"));
    ASSERT_TRUE(answer) << answer.error();
    const std::string id = answer->get<std::string>();
    EXPECT_TRUE(id.starts_with("convert-"));

    EXPECT_EQ(test::file_names(out), (std::set<std::string>{"rec.mp4", "stream.mp4", "camera.mp4",
                                                            "old.mp4", "phone.mp4"}));
    expect_media(out / "rec.mp4", "isom", "h264", "aac", 2);
    // Equal packet hashes show the video was copied, not encoded again.
    EXPECT_EQ(test::video_packet_hash(out / "rec.mp4"), test::video_packet_hash(sources[0]))
        << "remuxed, not re-encoded";
    expect_media(out / "stream.mp4", "isom", "h264", "aac", 2);
    expect_media(out / "camera.mp4", "isom", "h264", "aac", 2);
    expect_media(out / "old.mp4", "isom", "h264", "aac", 2);
    for (const char* name : {"rec.mp4", "stream.mp4", "camera.mp4", "old.mp4"}) {
        EXPECT_TRUE(test::has_index_first(out / name)) << name;
    }
    // A source already in the target extension is copied byte for byte, whatever its codecs.
    EXPECT_EQ(test::slurp(out / "phone.mp4"), test::slurp(sources[4])) << "a plain copy";
    // `remove_originals` is false here, so every source stays.
    for (const auto& s : sources) EXPECT_TRUE(fs::exists(s)) << s;

    auto events = recorder.events();
    expect_job_events(events, id, {"rec.mov", "stream.ts", "camera.mts", "old.avi", "phone.mp4"},
                      true, false);
    // Only the copy reports itself; it is the last file, so the job is at 100%.
    const json& copied = events[events.size() - 3].payload;
    // The third event from the end is the last progress event before the closing event. A copy
    // reports `file_kbps` 0 and the source's size and duration.
    EXPECT_EQ(copied, (json{{"job_id", id},
                            {"percentage", 100.0},
                            {"file_index", 5},
                            {"files_total", 5},
                            {"filename", "phone.mp4"},
                            {"file_kbps", 0.0},
                            {"file_bytes", fs::file_size(sources[4])},
                            {"file_out_time_us", duration_us(sources[4])}}));
}

TEST_F(ConvertJobTest, ReencodesAndRemuxesToMovAndAvi) {
    test::RecordingApp recorder;
    // Both jobs share one recorder, so its events hold the two jobs back to back.
    auto to_mov = recorder.call(
        "convert_and_move",
        args({source(media.hevc, "phone.mp4"), source(media.ts, "stream.ts")}, "mov"));
    ASSERT_TRUE(to_mov) << to_mov.error();
    EXPECT_EQ(test::file_names(out), (std::set<std::string>{"phone.mov", "stream.mov"}));
    expect_media(out / "phone.mov", "qt  ", "h264", "aac", 2);  // Opus becomes AAC
    expect_media(out / "stream.mov", "qt  ", "h264", "aac", 2);

    // Clearing the folder lets the second job's names be checked on their own.
    fs::remove_all(out);
    const fs::path rec = source(media.mov, "rec.mov");
    auto to_avi =
        recorder.call("convert_and_move", args({source(media.hevc, "phone.mp4"), rec}, "avi"));
    ASSERT_TRUE(to_avi) << to_avi.error();
    EXPECT_EQ(test::file_names(out), (std::set<std::string>{"phone.avi", "rec.avi"}));
    expect_media(out / "phone.avi", "avi", "mpeg4", "mp3", 2);
    // H.264 and AAC are kept in avi, as the equal packet hash on the next line confirms.
    expect_media(out / "rec.avi", "avi", "h264", "aac", 2);
    EXPECT_EQ(test::video_packet_hash(out / "rec.avi"), test::video_packet_hash(rec));

    auto events = recorder.events();
    // The first finish event closes the first job; everything after it belongs to the second.
    const auto second_job = std::find_if(events.begin(), events.end(),
                                         [](const auto& e) { return e.name == "convert:finish"; });
    ASSERT_NE(second_job, events.end());
    expect_job_events({events.begin(), second_job + 1}, to_mov->get<std::string>(),
                      {"phone.mp4", "stream.ts"}, true, false);
    expect_job_events({second_job + 1, events.end()}, to_avi->get<std::string>(),
                      {"phone.mp4", "rec.mov"}, true, false);
}

TEST_F(ConvertJobTest, TwoPassRemuxReportsEachPassAsHalfTheFile) {
    const fs::path ts = source(media.ts, "stream.ts");
    test::RecordingApp recorder;
    auto answer = recorder.call("convert_and_move", args({ts}, "mp4"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(test::file_names(out), std::set<std::string>{"stream.mp4"});
    expect_media(out / "stream.mp4", "isom", "h264", "aac", 2);
    EXPECT_TRUE(test::has_index_first(out / "stream.mp4"));

    auto events = recorder.events();
    expect_job_events(events, answer->get<std::string>(), {"stream.ts"}, true, false);
    const double d = duration_us(ts);
    // The first pass ends at half the file, the second one at all of it.
    auto half = std::find_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
        return e.payload.value("percentage", 0.0) == 50.0 &&
               e.payload.value("file_out_time_us", 0.0) == d;
    });
    ASSERT_NE(half, events.end());
    // Skips the closing and finish events; progress must not fall back below 50% after that point
    // or pass it before.
    for (auto it = events.begin(); it != events.end() - 2; ++it) {
        const double p = it->payload["percentage"].get<double>();
        if (it < half) {
            EXPECT_LE(p, 50.0);
        } else {
            EXPECT_GE(p, 50.0);
        }
    }
    // The last progress event before closing reports the finished second pass.
    EXPECT_EQ(events[events.size() - 3].payload["percentage"], 100.0);
}

TEST_F(ConvertJobTest, SkipsItsOwnOutputAndCopiesTheSameFormat) {
    fs::create_directories(out);
    // Already in the destination under its target name, so the job leaves it alone.
    const fs::path in_place = out / "keep.mp4";
    fs::copy_file(media.hevc, in_place);
    const auto kept_time = fs::last_write_time(in_place);
    const fs::path copied = source(media.hevc, "clip.mp4");
    // Mode 0640 is set on the source to show that the copy keeps it.
    fs::permissions(copied, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ofstream(out / "clip.mp4") << "an earlier output";
    const fs::path original = dir / "original.mp4";
    fs::copy_file(copied, original);
    const auto size = fs::file_size(copied);
    const double d1 = duration_us(in_place);
    const double d2 = duration_us(copied);

    test::RecordingApp recorder;
    // Removing originals means an existing output is never replaced, so clip.mp4 must get a free
    // name.
    auto answer = recorder.call("convert_and_move", args({in_place, copied}, "mp4", true));
    ASSERT_TRUE(answer) << answer.error();
    const std::string id = answer->get<std::string>();

    // Sources are being deleted, so the earlier output is not replaced: the copy takes a new name.
    EXPECT_EQ(test::file_names(out), (std::set<std::string>{"keep.mp4", "clip.mp4", "clip_2.mp4"}));
    EXPECT_EQ(fs::last_write_time(in_place), kept_time) << "left untouched";
    EXPECT_EQ(test::slurp(out / "clip.mp4"), "an earlier output");
    EXPECT_TRUE(test::same_bytes(out / "clip_2.mp4", original));
    EXPECT_EQ(fs::status(out / "clip_2.mp4").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(copied)) << "removed after its copy";

    auto events = recorder.events();
    // Two file events, the closing event and the finish event, with no run progress, since neither
    // file ran ffmpeg.
    ASSERT_EQ(events.size(), 4u);
    auto file_event = [&](std::size_t index, double percentage, const char* name,
                          std::uintmax_t bytes, double micros) {
        return json{{"job_id", id},        {"percentage", percentage},  {"file_index", index},
                    {"files_total", 2},    {"filename", name},          {"file_kbps", 0.0},
                    {"file_bytes", bytes}, {"file_out_time_us", micros}};
    };
    // The job percentage is weighted by duration: after the first file it is 100 × d1 / (d1 + d2),
    // about 50 here, since both come from the same media.
    EXPECT_EQ(events[0].payload,
              file_event(1, 100 * d1 / (d1 + d2), "keep.mp4", fs::file_size(in_place), d1));
    EXPECT_EQ(events[1].payload, file_event(2, 100.0, "clip.mp4", size, d2));
    EXPECT_EQ(events[2].payload, closing_event(id, false));
    expect_finish(events[3], id, true, false);
}

TEST_F(ConvertJobTest, AFailedFileKeepsItsSourceAndEarlierFilesStayDone) {
    // The runs for b fail. Its name is taken by an output of an earlier job whose source is
    // gone: the failure must not touch it, whether the job may replace files or not.
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    // Fails every run whose arguments mention b.mov, with a message on stderr; all other runs go
    // to the real ffmpeg.
    test::write_script(tools / "ffmpeg",
                       "case \"$*\" in *b.mov*) echo 'b is damaged' >&2; exit 1;; esac\n"
                       "exec '" +
                           test::which("ffmpeg").string() + "' \"$@\"");
    for (const bool remove_originals : {true, false}) {
        SCOPED_TRACE(remove_originals ? "removing originals" : "keeping originals");
        fs::remove_all(out);
        fs::create_directories(out);
        std::ofstream(out / "b.mp4") << "the only copy";
        const fs::path first = source(media.mov, "a.mov");
        const fs::path second = source(media.mov, "b.mov");

        // The recorder is given the tools folder, so the fake ffmpeg runs in place of the real
        // one.
        test::RecordingApp recorder(tools);
        auto answer =
            recorder.call("convert_and_move", args({first, second}, "mp4", remove_originals));
        ASSERT_FALSE(answer);
        // The job's error is the failing run's stderr text.
        EXPECT_EQ(answer.error(), "b is damaged");

        // a.mov was finished before b failed, so it goes only when originals are removed.
        EXPECT_EQ(fs::exists(first), !remove_originals);
        EXPECT_TRUE(fs::exists(second));
        EXPECT_EQ(test::file_names(out), (std::set<std::string>{"a.mp4", "b.mp4"}));
        expect_media(out / "a.mp4", "isom", "h264", "aac", 2);
        EXPECT_EQ(test::slurp(out / "b.mp4"), "the only copy");

        auto events = recorder.events();
        ASSERT_FALSE(events.empty());
        expect_finish(events.back(), events.back().payload.value("job_id", ""), false, false,
                      "b is damaged");
        // A failed job still sends exactly one finish event.
        EXPECT_EQ(recorder.events_named("convert:finish").size(), 1u);
    }
}

TEST_F(ConvertJobTest, FallsBackToTheH264EncoderWithoutLibx264) {
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const fs::path log = dir / "runs.log";
    // Logs each run's arguments and rejects any run asking for libx264, as an ffmpeg built without
    // it would.
    test::write_script(tools / "ffmpeg",
                       "echo \"$*\" >> '" + log.string() +
                           "'\n"
                           "case \"$*\" in *libx264*) echo \"Unknown encoder 'libx264'\" >&2; "
                           "exit 1;; esac\n"
                           "exec '" +
                           test::which("ffmpeg").string() + "' \"$@\"");
    test::RecordingApp recorder(tools);
    auto answer = recorder.call("convert_and_move", args({source(media.hevc, "phone.mp4")}, "mov"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(test::file_names(out), std::set<std::string>{"phone.mov"});
    expect_media(out / "phone.mov", "qt  ", "h264", "aac", 2);

    std::istringstream runs(test::slurp(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);) lines.push_back(line);
    // Exactly two runs: the rejected libx264 attempt and the retry with the h264 encoder.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("-c:v libx264"), std::string::npos);
    EXPECT_NE(lines[1].find("-c:v h264"), std::string::npos);
    expect_finish(recorder.events().back(), answer->get<std::string>(), true, false);
}

std::string running_job_id(App& app) {
    // The lock guards the id set while the job thread may be changing it; an empty string means no
    // job is running.
    auto& running = app.state<ConvertJobs>().running;
    std::lock_guard lock(running.mutex);
    return running.ids.empty() ? std::string() : *running.ids.begin();
}

void expect_no_job_left(App& app) {
    // Called only after the job has ended, so all three collections must be empty.
    auto& jobs = app.state<ConvertJobs>();
    EXPECT_TRUE(jobs.running.ids.empty());
    EXPECT_TRUE(jobs.cancelled.ids.empty());
    EXPECT_TRUE(jobs.children.children.empty());
}

// A cancel while ffprobe runs: probe 1 is the first pass, probe 3 reads the first file's
// output back before its source goes (between the files; the second file's own probe reuses
// the first pass's answer).
class ConvertCancelWhileProbing : public ConvertJobTest,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(ConvertCancelWhileProbing, StopsBeforeTheNextFile) {
    const int gated_probe = GetParam();
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const fs::path count = tools / "count", gated = tools / "gated", go = tools / "go";
    // The fake ffprobe counts its calls in `count`. At call number `gated_probe` it creates
    // `gated` and waits for `go` before running the real ffprobe.
    test::write_script(tools / "ffprobe", "n=$(cat '" + count.string() +
                                              "' 2>/dev/null || echo 0); n=$((n+1)); "
                                              "echo $n > '" +
                                              count.string() +
                                              "'\n"
                                              "if [ $n -eq " +
                                              std::to_string(gated_probe) + " ]; then touch '" +
                                              gated.string() + "'; while [ ! -e '" + go.string() +
                                              "' ]; do sleep 0.02; done; fi\n"
                                              "exec '" +
                                              test::which("ffprobe").string() + "' \"$@\"");
    const fs::path first = source(media.mov, "rec.mov");
    const fs::path second = source(media.ts, "stream.ts");

    test::RecordingApp recorder(tools);
    test::GateOpener opener(go);
    // `start` runs the job in the background; `job.get()` later waits for its answer.
    auto job = recorder.start("convert_and_move", args({first, second}, "mp4", true));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(gated); }));
    const std::string id = running_job_id(recorder.app());
    ASSERT_FALSE(id.empty());
    // Cancelling while a probe is held still answers null at once.
    auto cancel = recorder.call("cancel_convert", json{{"jobId", id}}.dump());
    ASSERT_TRUE(cancel) << cancel.error();
    EXPECT_TRUE(cancel->is_null());
    // Releases the held probe only after the cancel is registered, so the job must notice the
    // cancel when the probe returns.
    opener.open();

    auto answer = job.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, id);
    // Probe 3 comes after the first file's output is written, so rec.mp4 exists and rec.mov is
    // removed. At probe 1 nothing is written yet.
    const bool first_done = gated_probe > 2;
    EXPECT_EQ(test::file_names(out),
              first_done ? std::set<std::string>{"rec.mp4"} : std::set<std::string>{});
    EXPECT_EQ(fs::exists(first), !first_done);
    EXPECT_TRUE(fs::exists(second));
    // The count stops at the held probe, showing no probe ran after the cancel.
    EXPECT_EQ(std::stoi(test::slurp(count)), gated_probe) << "no probe after the cancel";
    auto events = recorder.events();
    if (first_done) {
        expect_media(out / "rec.mp4", "isom", "h264", "aac", 2);
        expect_job_events(events, id, {"rec.mov", "stream.ts"}, false, true);
    } else {
        // Cancelled in the first pass, the job reports only the closing and finish events.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].payload, closing_event(id, true));
        expect_finish(events[1], id, false, true);
    }
    expect_no_job_left(recorder.app());
    // Once the job ends, its id is forgotten, so a late cancel fails.
    auto late = recorder.call("cancel_convert", json{{"jobId", id}}.dump());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Job not found");
}

// The names describe where each probe number falls in the job.
INSTANTIATE_TEST_SUITE_P(FirstPassOrBetweenFiles, ConvertCancelWhileProbing,
                         ::testing::Values(1, 3), [](const auto& p) {
                             return p.param == 1 ? std::string("InTheFirstPass")
                                                 : std::string("BeforeTheSecondFile");
                         });

// ffmpeg as shipped, except that runs on "slow.mov" read their input at 2% speed; every run
// logs whether the first source still exists when it starts.
void write_slow_ffmpeg(const fs::path& tools, const fs::path& watched, const fs::path& log) {
    // "-readrate 0.02" is placed before all other arguments, so only runs on slow.mov are slowed.
    test::write_script(tools / "ffmpeg", "if [ -e '" + watched.string() +
                                             "' ]; then echo present; else echo gone; "
                                             "fi >> '" +
                                             log.string() +
                                             "'\n"
                                             "case \"$*\" in *slow.mov*) exec '" +
                                             test::which("ffmpeg").string() +
                                             "' -readrate 0.02 \"$@\";; esac\n"
                                             "exec '" +
                                             test::which("ffmpeg").string() + "' \"$@\"");
}

class ConvertCancelDuringARun : public ConvertJobTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(ConvertCancelDuringARun, EndsAsCancelledAndLeavesNothingOfTheFile) {
    const bool remove_originals = GetParam();
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const fs::path first = source(media.mov, "rec.mov");
    const fs::path slow = source(media.mov, "slow.mov");
    const fs::path log = dir / "runs.log";
    write_slow_ffmpeg(tools, first, log);

    test::RecordingApp recorder(tools);
    std::set<std::string> at_finish;
    // Records the folder as it is at the finish event, to prove that temporaries are gone before
    // finish is sent.
    recorder.on_event([&](const test::RecordedEvent& e) {
        if (e.name == "convert:finish") at_finish = test::file_names(out);
    });
    auto job = recorder.start("convert_and_move", args({first, slow}, "mp4", remove_originals));
    std::string id;
    // Waits until the second file has started and its temporary exists, so the cancel lands during
    // its run.
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& e : recorder.events_named("convert:progress")) {
            if (e.payload.value("file_index", 0) == 2) id = e.payload["job_id"];
        }
        return !id.empty() && test::has_temporary_for(out, "slow.mp4");
    }));
    auto cancel = recorder.call("cancel_convert", json{{"jobId", id}}.dump());
    ASSERT_TRUE(cancel) << cancel.error();

    auto answer = job.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, id);
    // The output of the first file stays; nothing of slow.mov remains.
    EXPECT_EQ(test::file_names(out), std::set<std::string>{"rec.mp4"});
    EXPECT_EQ(at_finish, std::set<std::string>{"rec.mp4"}) << "temporaries outlived the finish";
    expect_media(out / "rec.mp4", "isom", "h264", "aac", 2);
    EXPECT_TRUE(fs::exists(slow));
    EXPECT_EQ(fs::exists(first), !remove_originals);
    // The first source goes only once its output is in place (after both of its runs).
    EXPECT_EQ(test::slurp(log),
              remove_originals ? "present\npresent\ngone\n" : "present\npresent\npresent\n");
    expect_job_events(recorder.events(), id, {"rec.mov", "slow.mov"}, false, true);
    expect_no_job_left(recorder.app());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRemovingOriginals, ConvertCancelDuringARun,
                         ::testing::Bool(), [](const auto& p) {
                             return p.param ? std::string("RemovingOriginals")
                                            : std::string("KeepingOriginals");
                         });

TEST_F(ConvertJobTest, SourcesNamedAlikeGetFreeNamesInsteadOfReplacingEachOther) {
    const fs::path a = source(media.mov, "clip.mov", "a");
    // A second clip.mov in another folder, made 3 s long so the outputs can be told apart.
    const fs::path b = dir / "b" / "clip.mov";
    fs::create_directories(b.parent_path());
    test::make_tagged_mov(b, 3.0, "2024-05-01T11:00:00Z");
    fs::create_directories(out);
    std::ofstream(out / "clip.mp4") << "left by an earlier job";

    test::RecordingApp recorder;
    auto answer = recorder.call("convert_and_move", args({a, b}, "mp4", true));
    ASSERT_TRUE(answer) << answer.error();
    // Sources are deleted, so the earlier job's output is never replaced.
    EXPECT_EQ(test::file_names(out),
              (std::set<std::string>{"clip.mp4", "clip_2.mp4", "clip_3.mp4"}));
    EXPECT_EQ(test::slurp(out / "clip.mp4"), "left by an earlier job");
    expect_media(out / "clip_2.mp4", "isom", "h264", "aac", 2);
    expect_media(out / "clip_3.mp4", "isom", "h264", "aac", 3);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

TEST_F(ConvertJobTest, NamesCarryLocalStartAndEndAcrossADaylightSavingChange) {
    // Restores TZ when the test ends, so other tests keep their time zone.
    test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");  // Central Europe
    const fs::path spring = dir / "in" / "spring.mov";
    const fs::path winter = dir / "in" / "winter.mov";
    fs::create_directories(spring.parent_path());
    // 4 s from 00:59:58Z: starts at 01:59 CET, ends at 03:00 CEST.
    test::make_tagged_mov(spring, 4.0, "2024-03-31T00:59:58Z");
    test::make_tagged_mov(winter, 2.0, "2024-01-15T12:30:00Z");

    test::RecordingApp recorder;
    auto answer = recorder.call(
        "convert_and_move",
        args({spring, winter}, "MP4", false, "{original_name} {datetime_start} {datetime_end}"));
    ASSERT_TRUE(answer) << answer.error();
    // Winter starts at 12:30Z, which is 13:30 CET; with times kept to the minute, start and end
    // are both 13:30.
    EXPECT_EQ(test::file_names(out),
              (std::set<std::string>{"spring 24-03-31_01-59 24-03-31_03-00.MP4",
                                     "winter 24-01-15_13-30 24-01-15_13-30.MP4"}));
    expect_media(out / "spring 24-03-31_01-59 24-03-31_03-00.MP4", "isom", "h264", "aac", 4);
}

TEST_F(ConvertJobTest, DateTimeOutOfRangeFailsTheJob) {
    test::ScopedTimeZone tz("UTC0");
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    // Real tools cannot write a recording date this late.
    test::write_script(tools / "ffprobe",
                       R"(echo '{"streams": [{"codec_type": "video", "codec_name": "h264"}],)"
                       R"( "format": {"duration": "5", "tags": {"creation_time": )"
                       R"("9999-12-31T23:59:58Z"}}}')");
    fs::create_directories(dir / "in");
    std::ofstream(dir / "in" / "far.mov") << "x";

    test::RecordingApp recorder(tools);
    auto answer = recorder.call("convert_and_move", args({dir / "in" / "far.mov"}, "mp4"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Date-time out of range for far.mov");
    auto events = recorder.events();
    // Fails before any file run, so the finish event is the only event.
    ASSERT_EQ(events.size(), 1u);
    expect_finish(events[0], events[0].payload.value("job_id", ""), false, false,
                  "Date-time out of range for far.mov");
    EXPECT_TRUE(test::file_names(out).empty());
}

TEST_F(ConvertJobTest, NoFreeNameFailsTheJobAndKeepsEarlierOutputs) {
    fs::create_directories(out);
    // Fills every suffix from 2 to 9999, leaving only the plain name free.
    for (int n = 2; n <= 9999; ++n) std::ofstream(out / ("clip_" + std::to_string(n) + ".mp4"));
    const fs::path a = source(media.mov, "clip.mov", "a");
    const fs::path b = source(media.mov, "clip.mov", "b");

    test::RecordingApp recorder;
    // a takes clip.mp4; b then finds no free name, and the job stops.
    auto answer = recorder.call("convert_and_move", args({a, b}, "mp4", true));
    ASSERT_FALSE(answer);
    const std::string expected = "No free file name for " + (out / "clip.mp4").string();
    EXPECT_EQ(answer.error(), expected);
    expect_media(out / "clip.mp4", "isom", "h264", "aac", 2);
    // a finished before the failure, so its source is removed; b keeps its source.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    auto events = recorder.events();
    expect_finish(events.back(), events.back().payload.value("job_id", ""), false, false, expected);
}

TEST_F(ConvertJobTest, EndingsBeforeAnyFileIsWritten) {
    fs::create_directories(dir / "in" / "folder.mp4");
    std::ofstream(dir / "in" / "notes.txt") << "text";
    std::ofstream(dir / "in" / "garbage.mp4") << "not a video";
    std::ofstream(dir / "blocker") << "a file where a folder should be";
    const fs::path video = source(media.mov, "rec.mov");

    struct Case {
        const char* what;
        std::vector<fs::path> sources;
        std::string format;
        fs::path destination;
        std::optional<std::string> error;  // nullopt: answers the job id
        // Every case except the probe failure still ends with a finish event.
        bool finish;                       // sends a finish event
    } cases[] = {
        {"nothing accepted, any format",
         {dir / "in" / "missing.mp4", dir / "in" / "notes.txt", dir / "in" / "folder.mp4"},
         "mkv",
         out / "deep" / "er",
         std::nullopt,
         true},
        {"unsupported format", {video}, "mkv", out, "Unsupported output format", true},
        {"destination not creatable",
         {video},
         "mp4",
         dir / "blocker" / "sub",
         "Not a directory",
         true},
        {"probe fails", {dir / "in" / "garbage.mp4"}, "mp4", out, "ffprobe failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingApp recorder;
        // Builds the usual arguments, then swaps in the case's destination.
        json config = json::parse(args(c.sources, c.format));
        config["config"]["destination_folder"] = c.destination.string();
        auto answer = recorder.call("convert_and_move", config.dump());
        auto events = recorder.events();
        // With no accepted source the job succeeds at once, even for mkv, and still creates the
        // nested destination.
        if (!c.error) {
            ASSERT_TRUE(answer) << answer.error();
            const std::string id = answer->get<std::string>();
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].payload, closing_event(id, false));
            expect_finish(events[1], id, true, false);
            EXPECT_TRUE(fs::is_directory(c.destination));
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(*c.error)) << answer.error();
        // A failed probe answers with an error and sends no events at all.
        if (c.finish) {
            ASSERT_EQ(events.size(), 1u);
            expect_finish(events[0], events[0].payload.value("job_id", ""), false, false,
                          answer.error());
        } else {
            EXPECT_TRUE(events.empty());
        }
        // No case ever touches the valid source.
        EXPECT_TRUE(fs::exists(video));
        expect_no_job_left(recorder.app());
    }
}

// ----- End to end through the headless host -----

TEST(ConvertHost, ConvertsAndIsCancelledWhileRunning) {
    // The binary is copied into app_dir, so the slow ffmpeg script written beside it is found
    // first.
    TempDir dir;
    const fs::path app_dir = dir / "app";
    fs::create_directories(app_dir);
    const fs::path binary = test::install_binary_copy(app_dir);
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    fs::copy_file(test::convert_sources().mov, in / "rec.mov");
    fs::copy_file(test::convert_sources().mov, in / "slow.mov");
    write_slow_ffmpeg(app_dir, in / "rec.mov", dir / "runs.log");

    test::HostProcess host(binary);
    host.send(json{{"id", 1},
                   {"cmd", "convert_and_move"},
                   {"args",
                    {{"config",
                      {{"filename_pattern", "{original_name}"},
                       {"format", "mp4"},
                       {"source_videos", {(in / "rec.mov").string(), (in / "slow.mov").string()}},
                       {"destination_folder", out.string()},
                       {"remove_originals", true}}}}}}
                  .dump());
    std::string id;
    // Reads events until the second file's progress shows the job id.
    while (auto line = host.next()) {
        const json payload = line->value("payload", json::object());
        if (line->value("event", "") == "convert:progress" && payload.value("file_index", 0) == 2) {
            id = payload["job_id"];
            break;
        }
    }
    ASSERT_FALSE(id.empty());
    // Waits for slow.mp4's temporary, so the cancel lands during that run.
    ASSERT_TRUE(test::wait_until([&] { return test::has_temporary_for(out, "slow.mp4"); }));
    host.send(json{{"id", 2}, {"cmd", "cancel_convert"}, {"args", {{"jobId", id}}}}.dump());
    // `wait` closes stdin and drains output, and the host must then exit with 0.
    EXPECT_EQ(host.wait(), 0);

    std::map<int, json> answers;
    std::vector<json> events;
    // Answers carry an "id" and events an "event" key; answers are sorted by id.
    for (const auto& line : host.lines) {
        if (line.contains("event")) {
            events.push_back(line);
        } else {
            answers[line["id"].get<int>()] = line;
        }
    }
    // The convert request answers with the job id even though the job was cancelled; the cancel
    // itself answers null.
    EXPECT_EQ(answers[1], (json{{"id", 1}, {"ok", id}}));
    EXPECT_EQ(answers[2], (json{{"id", 2}, {"ok", nullptr}}));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["payload"], closing_event(id, true));
    const json& finish = events.back();
    EXPECT_EQ(finish["event"], "convert:finish");
    EXPECT_EQ(finish["payload"]["cancelled"], true);
    EXPECT_EQ(finish["payload"]["ok"], false);
    EXPECT_FALSE(finish["payload"].contains("error"));

    // The first file was finished and its source removed before the cancel; slow.mov stays.
    EXPECT_EQ(test::file_names(out), std::set<std::string>{"rec.mp4"});
    expect_media(out / "rec.mp4", "isom", "h264", "aac", 2);
    EXPECT_FALSE(fs::exists(in / "rec.mov"));
    EXPECT_TRUE(fs::exists(in / "slow.mov"));
}

}  // namespace
}  // namespace reelkit
