// The real binary in browser mode, driven over its WebSocket as an interface would.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "convert_fixtures.h"
#include "loopback_client.h"
#include "serve_process.h"
#include "test_support.h"

namespace reelkit::test {
namespace {

namespace fs = std::filesystem;

// convert_and_move of one source into `out` as AVI, keeping the sources.
std::string convert_to_avi_request(int id, const fs::path& source, const fs::path& out) {
    const json config = {{"filename_pattern", "{original_name}"},
                         {"format", "avi"},
                         {"source_videos", {source.string()}},
                         {"destination_folder", out.string()},
                         {"remove_originals", false}};
    return json{{"id", id}, {"cmd", "convert_and_move"}, {"args", {{"config", config}}}}.dump();
}

class ServeHost : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(process_.first_line());
        auto address = process_.address();
        ASSERT_TRUE(address) << *process_.first_line();
        address_ = *address;
        EXPECT_EQ(*process_.first_line(),
                  "reelkit: http://127.0.0.1:" + std::to_string(address_.port) +
                      "/?token=" + address_.token);
        EXPECT_GE(address_.token.size(), 32u);  // at least 128 bits
        ASSERT_EQ(client_.connect(address_, address_.admitted(), address_.origin()), 0u);
    }

    json call(LoopbackClient& client, const json& request) {
        return call_over_ipc(client, request, events_);
    }

    TempDir dir_;
    ServeProcess process_{{"--serve", "--port", "0"},
                          {"XDG_CACHE_HOME=" + (dir_ / "cache").string()}};
    ServerAddress address_;
    LoopbackClient client_;
    std::vector<json> events_;
};

TEST_F(ServeHost, AnswersRequestsAndRefusesMalformedMessagesThenStopsOnSigterm) {
    std::ofstream(dir_ / "a.mp4") << "12345";
    EXPECT_EQ(call(client_, {{"id", 1},
                             {"cmd", "get_videos_stats"},
                             {"args", {{"videos", {(dir_ / "a.mp4").string()}}}}}),
              (json{{"id", 1}, {"ok", {{"files_count", 1}, {"total_bytes", 5}}}}));

    client_.send("not json");
    auto refusal = client_.next();
    ASSERT_TRUE(refusal);
    json refused = json::parse(*refusal);
    EXPECT_TRUE(refused["id"].is_null()) << refused;
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("invalid JSON")) << refused;

    EXPECT_EQ(call(client_, {{"id", "x"}, {"cmd", "no_such"}}),
              (json{{"id", "x"}, {"error", "no_such is not allowed"}}));
    EXPECT_EQ(call(client_, {{"id", 2}, {"cmd", "cancel_convert"}, {"args", {{"jobId", "nope"}}}}),
              (json{{"id", 2}, {"error", "Job not found"}}));

    process_.signal(SIGTERM);
    EXPECT_EQ(process_.wait(), 0);
    EXPECT_EQ(process_.rest_of_output(), "");  // the address line is the only output
}

TEST_F(ServeHost, ConvertJobEventsReachEveryConnectionAndTheAnswerTheAsker) {
    LoopbackClient watcher;
    ASSERT_EQ(watcher.connect(address_, address_.admitted(), address_.origin()), 0u);
    const fs::path source = dir_ / "trip.mov";
    auto options = lavfi_av(2.0);
    options.insert(options.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    make_video(source, options);
    json answer = call(client_, json::parse(convert_to_avi_request(9, source, dir_ / "out")));
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const std::string job_id = answer["ok"].get<std::string>();

    auto named = [&](const std::vector<json>& events, const std::string& name) {
        std::vector<json> found;
        for (const auto& e : events) {
            if (e["event"] == name && e["payload"]["job_id"] == job_id) found.push_back(e);
        }
        return found;
    };
    EXPECT_FALSE(named(events_, "convert:progress").empty());
    auto finish = named(events_, "convert:finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0]["payload"]["ok"], true) << finish[0];
    EXPECT_TRUE(fs::exists(dir_ / "out" / "trip.avi"));

    // The other connection sees the same events, and no answer.
    std::vector<json> seen;
    while (named(seen, "convert:finish").empty()) {
        auto text = watcher.next();
        ASSERT_TRUE(text) << "the watcher got no finish event";
        json message = json::parse(*text);
        ASSERT_TRUE(message.contains("event")) << message;
        seen.push_back(message);
    }
    EXPECT_FALSE(named(seen, "convert:progress").empty());
}

// The asker leaves mid-job: the job goes on, its events reach the other connection, which
// cancels it with the id taken from a progress event.
TEST_F(ServeHost, AJobOutlivesItsAskerAndAnotherConnectionCancelsIt) {
    LoopbackClient watcher;
    ASSERT_EQ(watcher.connect(address_, address_.admitted(), address_.origin()), 0u);
    const fs::path source = dir_ / "long.mov";
    auto options = lavfi_av(600.0, 5);
    options.insert(options.end(), {"-s", "320x240", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac"});
    make_video(source, options);
    {
        LoopbackClient asker;
        ASSERT_EQ(asker.connect(address_, address_.admitted(), address_.origin()), 0u);
        asker.send(convert_to_avi_request(1, source, dir_ / "out"));
        auto first = asker.next();
        ASSERT_TRUE(first);
        ASSERT_EQ(json::parse(*first)["event"], "convert:progress") << *first;
    }  // the asker disconnects

    std::string job_id;
    json finish;
    while (finish.is_null()) {
        auto text = watcher.next();
        ASSERT_TRUE(text) << "the watcher got no finish event";
        json message = json::parse(*text);
        if (message.value("event", "") == "convert:progress" && job_id.empty()) {
            job_id = message["payload"]["job_id"];
            watcher.send(
                json{{"id", "cancel"}, {"cmd", "cancel_convert"}, {"args", {{"jobId", job_id}}}}
                    .dump());
        } else if (message.contains("id")) {
            EXPECT_EQ(message, (json{{"id", "cancel"}, {"ok", nullptr}}));
        } else if (message["event"] == "convert:finish") {
            finish = message["payload"];
        }
    }
    EXPECT_EQ(finish["job_id"], job_id);
    EXPECT_EQ(finish["cancelled"], true) << finish;
    EXPECT_EQ(sorted_names_in(dir_ / "out"), std::vector<std::string>{});
}

// Browser mode run from a copy of the binary in `dir`, beside the fake ffmpeg the test wrote
// there, with a one-second recording `dir/rec.mov` to convert; connected as one client.
struct FakeToolServer {
    explicit FakeToolServer(const fs::path& dir)
        : source(dir / "rec.mov"),
          process({"--serve", "--port", "0"}, {"XDG_CACHE_HOME=" + (dir / "cache").string()},
                  make_source_and_binary(dir, source)) {}

    static fs::path make_source_and_binary(const fs::path& dir, const fs::path& source) {
        make_tagged_mov(source, 1.0, "2024-05-01T10:00:00Z");
        return install_binary_copy(dir);
    }

    fs::path source;
    ServeProcess process;
};

TEST(ServeHostStop, SigtermMidJobStopsTheToolAndExitsZero) {
    TempDir dir;
    // A fake ffmpeg that starts its output, says who it is, then hangs: the job is mid-run
    // when the signal comes.
    write_script(dir / "ffmpeg",
                 "for last; do :; done; echo partial > \"$last\"\n"
                 "echo $$ > '" +
                     (dir / "pid.tmp").string() + "' && mv '" + (dir / "pid.tmp").string() + "' '" +
                     (dir / "pid").string() + "'\nexec sleep 60");
    FakeToolServer served(dir.path());
    auto& process = served.process;
    const fs::path& source = served.source;
    auto address = process.address();
    ASSERT_TRUE(address);
    LoopbackClient client;
    ASSERT_EQ(client.connect(*address, address->admitted(), address->origin()), 0u);
    client.send(convert_to_avi_request(1, source, dir / "out"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "pid"); }));
    const pid_t tool = std::stoi(slurp(dir / "pid"));
    ASSERT_FALSE(temporaries_in(dir / "out").empty());

    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(), 0);
    EXPECT_TRUE(wait_until([&] { return test::process_gone(tool); }, std::chrono::seconds(30)))
        << "the fake ffmpeg outlived the server";
    EXPECT_TRUE(temporaries_in(dir / "out").empty());
}

TEST(ServeHostSlowClient, ProgressForAClientThatStopsReadingIsMergedAndTheJobGoesOn) {
    TempDir dir;
    // 200,000 progress lines: one event each, far more than a socket holds.
    write_script(dir / "ffmpeg", "yes out_time_us=1000 | head -n 200000");
    FakeToolServer served(dir.path());
    const fs::path& source = served.source;
    auto address = served.process.address();
    ASSERT_TRUE(address);
    LoopbackClient reader;
    LoopbackClient stalled;  // never pumped while the job runs: its socket fills up
    ASSERT_EQ(reader.connect(*address, address->admitted(), address->origin()), 0u);
    ASSERT_EQ(stalled.connect(*address, address->admitted(), address->origin()), 0u);
    reader.send(convert_to_avi_request(1, source, dir / "out"));
    std::size_t progress = 0;
    bool finished = false;
    bool answered = false;
    while (!(finished && answered)) {
        auto text = reader.next();
        ASSERT_TRUE(text) << "the reader lost its connection after " << progress << " events";
        json message = json::parse(*text);
        if (message.value("event", "") == "convert:progress") ++progress;
        if (message.value("event", "") == "convert:finish") finished = true;
        if (message.contains("id")) answered = true;
    }
    EXPECT_GE(progress, 1u);
    // The stalled client missed nothing but older progress: once it reads, the merged progress
    // and the finish event are there, and it is still connected.
    std::size_t merged = 0;
    bool stalled_saw_finish = false;
    while (!stalled_saw_finish) {
        auto text = stalled.next();
        ASSERT_TRUE(text) << "the stalled client was cut off";
        json message = json::parse(*text);
        if (message.value("event", "") == "convert:progress") ++merged;
        if (message.value("event", "") == "convert:finish") stalled_saw_finish = true;
    }
    EXPECT_LT(merged, 200000u);
    EXPECT_TRUE(stalled.is_open());
}

// Answers are never merged: a client that asks and stops reading is cut off once 16 MiB of
// answers wait for it; the server goes on for everyone else.
TEST(ServeHostSlowClient, AClientThatLeavesTooMuchUnreadIsCutOff) {
    TempDir dir;
    ServeProcess process(
        {"--serve", "--port", "0"},
        {"XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CACHE_HOME=" + (dir / "cache").string()});
    auto address = process.address();
    ASSERT_TRUE(address);
    LoopbackClient stalled;
    ASSERT_EQ(stalled.connect(*address, address->admitted(), address->origin()), 0u);
    std::vector<json> events;
    call_over_ipc(
        stalled, {{"id", 1}, {"cmd", "plugin:store|load"}, {"args", {{"path", "s.json"}}}}, events);
    const std::string megabyte(1024 * 1024, 'x');
    call_over_ipc(stalled,
                  {{"id", 2},
                   {"cmd", "plugin:store|set"},
                   {"args", {{"path", "s.json"}, {"key", "big"}, {"value", megabyte}}}},
                  events);
    // Small requests, 1 MiB answers, and no reading meanwhile.
    constexpr int kRequests = 64;
    for (int i = 0; i < kRequests; ++i) {
        stalled.send(json{{"id", 10 + i},
                          {"cmd", "plugin:store|get"},
                          {"args", {{"path", "s.json"}, {"key", "big"}}}}
                         .dump());
    }
    // Another client is served meanwhile; by its answer the server has handled every get.
    LoopbackClient other;
    ASSERT_EQ(other.connect(*address, address->admitted(), address->origin()), 0u);
    EXPECT_EQ(call_over_ipc(other, {{"id", 1}, {"cmd", "plugin:app|name"}}, events)["ok"],
              "reelkit");
    int answers = 0;
    while (stalled.next(std::chrono::seconds(30))) ++answers;
    EXPECT_FALSE(stalled.is_open());
    EXPECT_LT(answers, kRequests);
}

}  // namespace
}  // namespace reelkit::test
