// The ways a job could lose or damage a user's video, each provoked on purpose: outputs that
// would replace inputs or other files, the same file reached by another path, outputs that are
// short although ffmpeg said yes, links at output names, a file-size limit, and a host killed
// in the middle of a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <fstream>

#include "app_fixture.h"
#include "convert_fixtures.h"
#include "cut_fixtures.h"
#include "test_support.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string convert_args(const std::vector<fs::path>& sources, const fs::path& destination,
                         const std::string& format, bool remove_originals) {
    json list = json::array();
    for (const auto& s : sources) list.push_back(s.string());
    return json{{"config",
                 {{"filename_pattern", "{original_name}"},
                  {"format", format},
                  {"source_videos", list},
                  {"destination_folder", destination.string()},
                  {"remove_originals", remove_originals}}}}
        .dump();
}

fs::path copy_of(const fs::path& shared, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(shared, target, fs::copy_options::overwrite_existing);
    return target;
}

double seconds_of(const fs::path& file) {
    auto summary = test::summarize_media(file);
    return summary ? summary->duration : -1;
}

class NoVideoLost : public ::testing::Test {
  protected:
    TempDir dir;
    const test::ConvertSources& media = test::convert_sources();
};

// Converting a folder in place that holds x.mov and x.mp4: the mov's output must not land on
// the mp4, which is itself an input (and, with sources being deleted, maybe the only copy).
TEST_F(NoVideoLost, AnOutputNeverReplacesAnInputOfTheSameJob) {
    for (const bool remove_originals : {true, false}) {
        SCOPED_TRACE(remove_originals ? "removing originals" : "keeping originals");
        const fs::path a = dir / "a", b = dir / "b";
        fs::remove_all(a);
        fs::remove_all(b);
        const fs::path mov = copy_of(media.mov, a / "x.mov");
        const fs::path mp4 = copy_of(media.hevc, b / "x.mp4");
        const fs::path original = copy_of(media.hevc, dir / "original.mp4");

        test::RecordingApp recorder;
        auto answer =
            recorder.call("convert_and_move", convert_args({mov, mp4}, b, "mp4", remove_originals));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(test::file_names(b), (std::set<std::string>{"x.mp4", "x_2.mp4"}));
        EXPECT_TRUE(test::same_bytes(b / "x.mp4", original)) << "the input was replaced";
        EXPECT_NEAR(seconds_of(b / "x_2.mp4"), seconds_of(media.mov), 0.3);
        EXPECT_EQ(fs::exists(mov), !remove_originals);
    }
}

// The same folder reached through a bind mount (as a camera card reached under another
// spelling): the destination is the source itself, so nothing is written and nothing deleted.
TEST_F(NoVideoLost, TheSameFileUnderAnotherPathIsLeftAlone) {
    const fs::path card = dir / "card";
    const fs::path clip = copy_of(media.hevc, card / "C0001.mp4");
    const fs::path original = copy_of(media.hevc, dir / "original.mp4");
    const auto alias = test::ScopedMount::bind(card, dir / "alias");
    if (!alias.mounted()) GTEST_SKIP() << "bind mounts are not allowed here";

    for (const bool remove_originals : {false, true}) {
        SCOPED_TRACE(remove_originals ? "removing originals" : "keeping originals");
        test::RecordingApp recorder;
        auto answer = recorder.call("convert_and_move",
                                    convert_args({clip}, dir / "alias", "mp4", remove_originals));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(test::file_names(card), std::set<std::string>{"C0001.mp4"});
        EXPECT_TRUE(test::same_bytes(clip, original));
    }
}

// An ffmpeg that says yes but leaves a short file: the check before deleting the source
// catches it; the source stays and nothing takes the output's name.
TEST_F(NoVideoLost, AShortOutputFailsTheJobAndKeepsTheSource) {
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    test::write_script(tools / "ffmpeg",
                       "exec '" + test::which("ffmpeg").string() + "' -t 0.5 \"$@\"");
    const fs::path source = copy_of(media.mov, dir / "in" / "trip.mov");
    const fs::path out = dir / "out";

    test::RecordingApp recorder(tools);
    auto answer = recorder.call("convert_and_move", convert_args({source}, out, "mp4", true));
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), testing::StartsWith("The output of trip.mov lasts 0."));
    EXPECT_THAT(answer.error(), testing::EndsWith(" instead of 2.0 s; the source was kept"));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(test::file_names(out).empty()) << "no output and no temporary is left";
    auto finish = recorder.events_named("convert:finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].payload["error"], answer.error());

    // Without deleting, the same short output is accepted as the tool's result.
    auto kept = recorder.call("convert_and_move", convert_args({source}, out, "mp4", false));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(test::file_names(out), std::set<std::string>{"trip.mp4"});
}

// A link at an output name is replaced by the output or skipped over, never written through;
// a dangling link counts as a taken name.
TEST_F(NoVideoLost, LinksAtOutputNamesAreNeverWrittenThrough) {
    const fs::path victim = dir / "elsewhere" / "victim.mp4";
    fs::create_directories(victim.parent_path());
    std::ofstream(victim) << "someone else's file";
    const fs::path source = copy_of(media.mov, dir / "in" / "x.mov");

    struct Case {
        const char* title;
        bool remove_originals;
        std::set<std::string> names;
        bool link_kept;
    } cases[] = {
        {"replacing allowed: the link itself is replaced", false, {"x.mp4"}, false},
        {"sources deleted: the link's name is skipped", true, {"x.mp4", "x_2.mp4"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_symlink(victim, out / "x.mp4");
        copy_of(media.mov, source);
        test::RecordingApp recorder;
        auto answer = recorder.call("convert_and_move",
                                    convert_args({source}, out, "mp4", c.remove_originals));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(test::slurp(victim), "someone else's file");
        EXPECT_EQ(test::file_names(out), c.names);
        EXPECT_EQ(fs::is_symlink(out / "x.mp4"), c.link_kept);
    }

    const auto& cut = test::cut_sources();
    const fs::path clips = dir / "clips";
    fs::create_directories(clips);
    fs::create_symlink(dir / "nowhere.mp4", clips / "1-goal.mp4");
    test::RecordingApp recorder;
    auto answer =
        recorder.call("cut_moments", test::cut_request("{moment_number}-{moment_name}", "mp4",
                                                       clips, {{cut.mov, 3, 1, 1, "goal"}}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(test::names_in(clips), (std::set<std::string>{"1-goal.mp4", "1-goal_2.mp4"}));
    EXPECT_TRUE(fs::is_symlink(clips / "1-goal.mp4"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.mp4"));
}

// A file-size limit makes the copy fail cleanly: the host lives on and answers the next request,
// and nothing is left under the output's name.
TEST_F(NoVideoLost, AFileSizeLimitFailsTheCopyAndTheHostLivesOn) {
    const fs::path source = copy_of(media.hevc, dir / "in" / "big.mp4");
    const auto limit = fs::file_size(source) / 2;
    const fs::path wrapper = dir / "limited-reelkit";
    test::write_script(wrapper, "exec prlimit --fsize=" + std::to_string(limit) + " -- '" +
                                    std::string(REELKIT_BINARY) + "' \"$@\"");
    const fs::path out = dir / "out";

    test::HostProcess host(wrapper);
    host.send(json{{"id", 1},
                   {"cmd", "convert_and_move"},
                   {"args", json::parse(convert_args({source}, out, "mp4", true))}}
                  .dump());
    const json copied = host.answer_for(1);
    EXPECT_EQ(copied, (json{{"id", 1}, {"error", "File too large"}}));
    host.send(R"({"id": 2, "cmd": "get_videos_stats", "args": {}})");
    const json stats = host.answer_for(2);
    EXPECT_TRUE(stats.contains("ok")) << stats;
    host.close_stdin();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(test::file_names(out).empty());
}

// A copy of the host whose ffmpeg reads its input at 5 % speed and leaves its pid in
// app_dir/ffmpeg.pid.
fs::path host_with_slow_ffmpeg(const fs::path& app_dir) {
    fs::create_directories(app_dir);
    test::write_script(app_dir / "ffmpeg", "echo $$ > '" + (app_dir / "ffmpeg.pid").string() +
                                               "'\nexec '" + test::which("ffmpeg").string() +
                                               "' -readrate 0.05 \"$@\"");
    return test::install_binary_copy(app_dir);
}

// Sends a convert job (sources deleted) and waits until its output's temporary is there.
void start_slow_convert(test::HostProcess& host, const fs::path& source, const fs::path& out) {
    host.send(json{{"id", 1},
                   {"cmd", "convert_and_move"},
                   {"args", json::parse(convert_args({source}, out, "mp4", true))}}
                  .dump());
    ASSERT_TRUE(test::wait_until([&] { return test::has_temporary_for(out, "slow.mp4"); }));
}

// kill -9 of the host while ffmpeg writes: the half-written file is only ever a temporary, and
// the next job in that folder removes it once it is clearly abandoned.
TEST_F(NoVideoLost, AHostKilledMidRunLeavesOnlyATemporaryThatTheNextJobRemoves) {
    const fs::path binary = host_with_slow_ffmpeg(dir / "app");
    const fs::path source = copy_of(media.mov, dir / "in" / "slow.mov");
    const fs::path out = dir / "out";
    {
        test::HostProcess host(binary);
        start_slow_convert(host, source, out);
        host.signal(SIGKILL);
    }
    // The tool dies with the host; until it has, it may still touch its temporary.
    // (Its temporaries are made before it starts, so it may never have started at all.)
    const std::string tool = test::slurp(dir / "app" / "ffmpeg.pid");
    if (!tool.empty()) {
        ASSERT_TRUE(test::wait_until([&] { return test::process_gone(std::stoi(tool)); }));
    }
    EXPECT_TRUE(fs::exists(source));
    const auto left = test::temporaries_in(out);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(test::file_names(out).size(), left.size()) << "nothing under a final name";

    // Abandoned a while ago: the next job's start clears them away.
    for (const auto& name : left) {
        fs::last_write_time(out / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    // A tool caught between its fork and its exec may hold the lock a moment longer while it
    // dies, so the clean-up is asked again until the folder is empty.
    test::RecordingApp recorder;
    EXPECT_TRUE(test::wait_until([&] {
        auto answer = recorder.call("convert_and_move", convert_args({}, out, "mov", false));
        return answer && test::file_names(out).empty();
    }));
}

// SIGTERM (a logout, a service stop): the host kills its tools and deletes its own
// temporaries before it goes, so nothing at all is left behind.
TEST_F(NoVideoLost, AHostStoppedBySigtermLeavesNothingBehind) {
    const fs::path binary = host_with_slow_ffmpeg(dir / "app");
    const fs::path source = copy_of(media.mov, dir / "in" / "slow.mov");
    const fs::path out = dir / "out";
    test::HostProcess host(binary);
    start_slow_convert(host, source, out);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 143);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(test::file_names(out).empty());
}

TEST_F(NoVideoLost, AnEmptyDestinationFolderIsRefused) {
    const fs::path source = copy_of(media.mov, dir / "in" / "a.mov");
    test::RecordingApp recorder;
    auto converted = recorder.call("convert_and_move", convert_args({source}, "", "mp4", true));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), "No destination folder given");
    auto cut = recorder.call(
        "cut_moments", test::cut_request("{moment_number}", "mp4", "", {{source, 1, 1, 1, "a"}}));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "No destination folder given");
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(recorder.events_named("convert:finish").size(), 1u);
    EXPECT_EQ(recorder.events_named("cut_moments:finish").size(), 1u);
}

}  // namespace
}  // namespace reelkit
