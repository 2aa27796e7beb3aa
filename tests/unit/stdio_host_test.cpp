/*
 * Runs the stdio host as a child process through HostProcess, writes request lines to it and reads
 * its answers back as parsed JSON lines. The tests cover lines the host cannot parse, lines built
 * to exhaust it, the 16 MiB line limit on both sides, and hundreds of requests in flight at once.
 * Every answer carries an "id", which is null when the request's own id could not be read. After
 * each bad line the host must go on serving the lines that follow.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "lib/wire_protocol.h"
#include "test_support.h"

namespace reelkit {
namespace {

using test::HostProcess;
using test::json;

TEST(StdioHost, AnswersRequestsAndExplainsMalformedLines) {
    test::TempDir dir;
    // A five-byte file, so the stats answer can be checked against the exact total of 5.
    std::ofstream(dir / "a.mp4") << "12345";
    HostProcess host;
    host.send("not json");
    host.send(R"([1, 2])");
    host.send(R"({"id": true, "cmd": "get_videos_stats"})");
    host.send(R"({"id": 1, "cmd": "get_videos_stats", "args": 5})");
    host.send(R"({"id": 2, "cmd": "no_such"})");
    host.send("{\"id\": 3, \"cmd\": \"get_videos_stats\", \"args\": {\"videos\": [\"\xff\"]}}");
    host.send(R"({"id": 4, "cmd": "get_videos_stats", "cmd": "x"})");
    host.send(R"({"id": 7, "cmd": "get_videos_stats", "note": 1, "note": 2})");
    // The blank line is absent from the six anonymous errors counted below, so it must draw no
    // error line of its own.
    host.send("");
    host.send(R"({"id": "s", "cmd": "get_videos_stats", "args": {"videos": [")" +
              (dir / "a.mp4").string() + R"("]}})");
    // The two cancel commands are expected to differ: an unknown convert job is an error, while an
    // unknown cut-moments job answers ok with null.
    host.send(R"({"id": 5, "cmd": "cancel_convert", "args": {"jobId": "nope"}})");
    host.send(R"({"id": 6, "cmd": "cancel_cut_moments", "args": {"jobId": "nope"}})");
    EXPECT_EQ(host.wait(), 0);

    std::map<std::string, json> by_id;
    int anonymous_errors = 0;
    for (const auto& line : host.lines) {
        ASSERT_TRUE(line.contains("id")) << line;
        if (line["id"].is_null()) {
            ++anonymous_errors;
            EXPECT_TRUE(line["error"].is_string()) << line;
        } else {
            // Keys are the dumped id, so the number 1 becomes "1" and the string "s" becomes
            // "\"s\"", and the two cannot collide.
            by_id[line["id"].dump()] = line;
        }
    }
    // not JSON, array, bad id, bad UTF-8, repeated cmd, repeated key outside args
    EXPECT_EQ(anonymous_errors, 6);
    EXPECT_EQ(by_id["1"]["error"], "\"args\" must be a JSON object");
    EXPECT_EQ(by_id["2"]["error"], "command \"no_such\" not found");
    EXPECT_EQ(by_id["\"s\""]["ok"], (json{{"files_count", 1}, {"total_bytes", 5}}));
    EXPECT_EQ(by_id["5"]["error"], "Job not found");
    EXPECT_TRUE(by_id["6"].contains("ok") && by_id["6"]["ok"].is_null());
}

TEST(StdioHost, HostileLinesAreRefusedAndTheNextRequestIsServed) {
    auto repeat = [](std::string_view text, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += text;
        return out;
    };
    auto request = [](std::string_view id, const std::string& args) {
        return R"({"id": )" + std::string(id) + R"(, "cmd": "get_videos_stats", "args": )" + args +
               "}";
    };
    // A 100-byte key repeated 200 levels deep makes the expected error spell out a long dotted
    // path, ending with "x".
    const std::string key(100, 'k');
    // The filler length is chosen so that the head, the filler and the closing three bytes of
    // quote and two braces total exactly kMaxRequestLine; the first case adds one byte to that.
    const std::string exact_head = R"({"id": "exact", "cmd": "get_videos_stats", "args": {"p": ")";
    struct Case {
        const char* name;
        std::string line;
        json answer;
    } cases[] = {
        {"nested 20,000 deep, each key twice",
         request("1", repeat(R"({"k":0,"k":)", 20000) + "0" + repeat("}", 20000)),
         {{"id", nullptr}, {"error", "invalid JSON: nested deeper than 256 levels"}}},
        {"a long path, then thousands of repeats",
         request("2", repeat("{\"" + key + "\":", 200) + "{" + repeat(R"("x":0,)", 5000) +
                          R"("x":0})" + repeat("}", 200)),
         {{"id", 2},
          {"error",
           "get_videos_stats: argument \"" + repeat(key + ".", 200) + "x\" is given twice"}}},
        {"one byte over 16 MiB",
         exact_head + std::string(kMaxRequestLine + 1 - exact_head.size() - 3, 'x') + R"("}})",
         {{"id", nullptr}, {"error", "request line longer than 16 MiB"}}},
        {"exactly 16 MiB",
         exact_head + std::string(kMaxRequestLine - exact_head.size() - 3, 'x') + R"("}})",
         {{"id", "exact"}, {"ok", {{"files_count", 0}, {"total_bytes", 0}}}}},
    };
    // Each hostile line is followed by a plain request, which shows the host recovered and did not
    // drop the next line along with the bad one.
    HostProcess host;
    for (const auto& c : cases) {
        host.send(c.line);
        host.send(request("\"next\"", "{}"));
    }
    EXPECT_EQ(host.wait(), 0);
    const json next = {{"id", "next"}, {"ok", {{"files_count", 0}, {"total_bytes", 0}}}};
    // Exactly two answer lines per case, in send order: a refused line is answered once and never
    // silently skipped.
    ASSERT_EQ(host.lines.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(host.lines[2 * i], cases[i].answer) << cases[i].name;
        EXPECT_EQ(host.lines[2 * i + 1], next) << "after " << cases[i].name;
    }
}

TEST(StdioHost, JobsThatAreNotBuiltYetNeverAnswerSuccess) {
    HostProcess host;
    host.send(R"({"id": 1, "cmd": "prepare_preview", "args": {"inputPath": "/nonexistent.mp4"}})");
    // prepare_preview on a missing input must come back as an error, never as ok.
    auto answer = host.answer_for(1);
    EXPECT_TRUE(answer.contains("error")) << answer;
    EXPECT_EQ(host.wait(), 0);
}

TEST(StdioHost, ManyConcurrentRequestsAreEachAnsweredOnAWholeLine) {
    HostProcess host;
    constexpr int kRequests = 400;
    for (int i = 0; i < kRequests; ++i) {
        // Odd ids cancel an unknown cut-moments job and even ids ask for stats, so both commands
        // run interleaved.
        const char* cmd = i % 2 ? "cancel_cut_moments" : "get_videos_stats";
        host.send(R"({"id": )" + std::to_string(i) + R"(, "cmd": ")" + cmd +
                  R"(", "args": {"jobId": "j)" + std::to_string(i) + R"("}})");
    }
    EXPECT_EQ(host.wait(), 0);
    std::set<int> answered;
    for (const auto& line : host.lines) {
        // Every line must parse as a whole answer with "ok"; answers split or mixed together on
        // output would fail here or come back with an id missing.
        ASSERT_TRUE(line.contains("ok")) << line;
        answered.insert(line["id"].get<int>());
    }
    // A set of 400 distinct ids shows that each request got its own answer, whatever the order
    // they arrived in.
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace reelkit
