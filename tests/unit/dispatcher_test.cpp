/*
 * Drives the command dispatcher through RecordingApp, which takes a command name and a JSON
 * argument text and returns either a JSON answer or an error string, and checks the strict JSON
 * parser underneath it. The get_videos_stats cases fix which paths count as videos and the exact
 * key order of the answer. The rejection cases show that argument checks fail the call before any
 * command body runs, so no events are recorded; this covers repeated keys found by
 * parse_json_strict and reported by their dotted path. Further tests pin the parser's UTF-8,
 * trailing-text and depth rules, path_below, and the refusal of a command table that names a
 * command twice.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "lib/json_strict.h"
#include "test_support.h"

namespace reelkit {
namespace {

using test::RecordingApp;
using test::TempDir;

// Writes exactly `bytes` bytes, so each expected total below is a plain sum of these sizes. The
// temporary stream is flushed and closed at the end of the statement.
void write_file(const std::filesystem::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// One valid file of each kind sits beside names that must be skipped: a name that is only an
// extension, a name without an extension, an unsupported extension, a directory with a video name,
// and a dangling symlink.
TEST(GetVideosStats, CountsOnlyExistingSupportedRegularFiles) {
    TempDir dir;
    write_file(dir / "a.mp4", 10);
    write_file(dir / "clip.MP4", 20);
    write_file(dir / "show.tar.ts", 40);
    write_file(dir / ".mp4", 1000);
    write_file(dir / "clip", 1000);
    write_file(dir / "movie.mkv", 1000);
    std::filesystem::create_directory(dir / "x.mp4");
    // The link's own name ends in .mov, but it resolves to a.mp4, so it counts with that file's 10
    // bytes.
    std::filesystem::create_symlink(dir / "a.mp4", dir / "link.mov");
    // gone.mp4 is never created, so this link is dangling and must be skipped without an error.
    std::filesystem::create_symlink(dir / "gone.mp4", dir / "broken.mp4");
    // Turns a bare name into its full path inside the temporary directory.
    auto p = [&](const char* n) { return (dir / n).string(); };

    // A missing key, null and an empty array all give zero counts. The mixed case sums 20 + 40 =
    // 60 bytes over two files.
    struct Case {
        const char* name;
        json args;
        json expected;
    } cases[] = {
        {"no key", json::object(), {{"files_count", 0}, {"total_bytes", 0}}},
        {"null", {{"videos", nullptr}}, {{"files_count", 0}, {"total_bytes", 0}}},
        {"empty", {{"videos", json::array()}}, {{"files_count", 0}, {"total_bytes", 0}}},
        {"upper-case extension and double extension",
         {{"videos", {p("clip.MP4"), p("show.tar.ts")}}},
         {{"files_count", 2}, {"total_bytes", 60}}},
        {"skipped without error",
         {{"videos",
           {p(".mp4"), p("clip"), p("movie.mkv"), p("x.mp4"), p("missing.mp4"), p("broken.mp4"), "",
            "/"}}},
         {{"files_count", 0}, {"total_bytes", 0}}},
        {"link counts its target, duplicates count twice",
         {{"videos", {p("link.mov"), p("a.mp4"), p("a.mp4")}}},
         {{"files_count", 3}, {"total_bytes", 30}}},
    };
    RecordingApp app;
    // Worked example for the last case: link.mov (10) + a.mp4 (10) + a.mp4 again (10) gives 3
    // files and 30 bytes.
    for (const auto& c : cases) {
        // Arguments go through dump() so that they take the same text path as a real request.
        auto answer = app.call("get_videos_stats", c.args.dump());
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.expected) << c.name;
        // The text comparison also fixes the key order in the answer: files_count before
        // total_bytes.
        EXPECT_EQ(answer->dump(), c.expected.dump()) << "key order, " << c.name;
    }
}

// Each case must fail with exactly the given message. The message names the command and the path
// of the offending argument, with dots for fields and brackets for indexes, such as videos[1] or
// config.moments[1].value. A config given as an array instead of an object is refused by its field
// count.
TEST(Dispatcher, RejectsBadArgumentsBeforeAnyBodyRuns) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"get_videos_stats", R"({"videos": 3})",
         R"(get_videos_stats: argument "videos" must be an array)"},
        {"get_videos_stats", R"({"videos": ["a.mp4", 1]})",
         R"(get_videos_stats: argument "videos[1]" must be a string)"},
        {"get_videos_stats", R"({"videos": [], "videos": []})",
         R"(get_videos_stats: argument "videos" is given twice)"},
        {"cancel_convert", R"({})", R"(cancel_convert: argument "jobId" is missing)"},
        {"cancel_cut_moments", R"({"jobId": 7})",
         R"(cancel_cut_moments: argument "jobId" must be a string)"},
        {"prepare_preview", R"({"inputPath": "a", "inputPath": "b"})",
         R"(prepare_preview: argument "inputPath" is given twice)"},
        {"convert_and_move",
         R"({"config": {"filename_pattern": "x", "format": "mp4", "source_videos": [],
             "destination_folder": "/tmp"}})",
         R"(convert_and_move: argument "config.remove_originals" is missing)"},
        {"convert_and_move", R"({"config": ["x", "mp4", [], "/tmp"]})",
         R"(convert_and_move: argument "config" must hold exactly five fields)"},
        {"cut_moments",
         R"({"config": {"filename_pattern": "", "format": "mp4", "destination_folder": "/tmp",
             "moments": [{"video": "a", "value": 1, "before": 1, "after": 1, "name": "n"},
                         {"video": "a", "value": "1", "before": 1, "after": 1, "name": "n"}]}})",
         R"(cut_moments: argument "config.moments[1].value" must be a number)"},
        {"cut_moments",
         R"({"config": {"filename_pattern": "", "format": "mp4", "destination_folder": "/tmp",
             "moments": [{"video": "a", "value": 1, "before": 1, "after": 1, "name": "n",
                          "name": "m"}]}})",
         R"(cut_moments: argument "config.moments[0].name" is given twice)"},
        {"no_such_command", R"({})", R"(command "no_such_command" not found)"},
        // The headless host serves the six commands only, no platform operation.
        {"plugin:app|version", R"({})", R"(command "plugin:app|version" not found)"},
    };
    RecordingApp app;
    for (const auto& c : cases) {
        auto answer = app.call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " " << c.args;
        EXPECT_EQ(answer.error(), c.error);
    }
    // No case may have emitted an event, which shows that every failure happened while arguments
    // were read, not inside a body.
    EXPECT_TRUE(app.events().empty());
}

// A wrong type under the "videos" key is an error, but a payload that is not an object at all is
// read as an empty list, so the call succeeds with zero counts.
TEST(Dispatcher, GetVideosStatsTreatsANonObjectPayloadAsAnEmptyList) {
    RecordingApp app;
    auto answer = app.call("get_videos_stats", "[1, 2]");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["files_count"], 0);
}

// Only the first repeated key in reading order is reported: in the first case b[1].x is met before
// the later repeat of "a" and the nested c.d.e. Keys are compared within one object only, so the
// same key in two sibling objects is no repeat.
TEST(StrictJson, ReportsTheFirstRepeatedKeyWithItsPath) {
    struct Case {
        const char* text;
        std::optional<std::string> repeated;
    } cases[] = {
        {R"({"a": 1, "b": [{"x": 1}, {"x": 2, "x": 3}], "a": 2, "c": {"d": {"e": 1, "e": 1}}})",
         "b[1].x"},
        {R"({"c": {"d": {"e": 1, "e": 1}}, "a": 1, "a": 2})", "c.d.e"},
        {R"([[0, {"k": 1}], [{"k": 1, "k": 2}]])", "[1][0].k"},
        {R"({"a": {"x": 1}, "b": {"x": 1}})", std::nullopt},  // same key in two objects
        {R"({"a": 1})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text);
        ASSERT_TRUE(parsed) << c.text;
        // repeated_key is an empty optional when every object's keys are distinct.
        EXPECT_EQ(parsed->repeated_key, c.repeated) << c.text;
    }
    // These fail the parse itself rather than reporting a repeat. Text after the first value is
    // refused, while surrounding whitespace is accepted.
    EXPECT_FALSE(parse_json_strict("{\"a\": \"\xff\"}"));  // not UTF-8
    EXPECT_FALSE(parse_json_strict("{} {}"));
    EXPECT_TRUE(parse_json_strict("  {}\n"));
}

TEST(StrictJson, NestingIsLimited) {
    // Builds `depth` levels that alternate between an object and an array. For example, nested(3)
    // gives {"k":[{"k":0}]}.
    auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"k\":";
        text += "0";
        for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "]" : "}";
        return text;
    };
    // Exactly kMaxJsonDepth levels parse, and one more fails. The expected message ties that limit
    // to 256.
    EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)));
    auto deep = parse_json_strict(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nested deeper than 256 levels");
    // Far deeper than any stack would take if the depth were not checked as the text is read.
    EXPECT_FALSE(parse_json_strict(std::string(1'000'000, '[') + std::string(1'000'000, ']')));
}

// The prefix is stripped only when a dot or bracket follows it: the dot is dropped and the bracket
// kept. The prefix alone, a longer name that merely starts with it, or an unrelated path gives no
// result.
TEST(StrictJson, PathBelowAPrefix) {
    EXPECT_EQ(path_below("args.config.name", "args"), "config.name");
    EXPECT_EQ(path_below("args[2].x", "args"), "[2].x");
    EXPECT_EQ(path_below("args", "args"), std::nullopt);
    EXPECT_EQ(path_below("argsx.y", "args"), std::nullopt);
    EXPECT_EQ(path_below("id", "args"), std::nullopt);
}

// Two commands named "a", even with different run modes, make the Dispatcher constructor throw
// std::logic_error, so the duplicate is caught when the table is built.
TEST(Dispatcher, ATableWithANameTwiceIsRefused) {
    // A reader and a body that do nothing; only the command names matter here.
    auto noop = [](const ArgReader&, const json&) -> Result<int> { return 0; };
    auto body = [](App&, const int&) -> Result<json> { return json(nullptr); };
    EXPECT_THROW(Dispatcher({make_command("a", RunMode::Inline, noop, body),
                             make_command("a", RunMode::Task, noop, body)}),
                 std::logic_error);
}

}  // namespace
}  // namespace reelkit
