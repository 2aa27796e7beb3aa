// The headless host's hold on its resources, seen from outside: the real binary, with a fake
// ffmpeg or ffprobe beside a copy of it where a fault must be provoked.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "convert_fixtures.h"
#include "lib/launcher.h"
#include "lib/task_runtime.h"
#include "test_support.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;
using test::HostProcess;
using test::json;
using test::TempDir;

// A convert_and_move request with one source; the job re-encodes it to AVI, so it starts ffmpeg.
std::string convert_line(const json& id, const fs::path& source, const fs::path& destination) {
    json config = {{"filename_pattern", "{original_name}"},
                   {"format", "avi"},
                   {"source_videos", {source.string()}},
                   {"destination_folder", destination.string()},
                   {"remove_originals", false}};
    return json{{"id", id}, {"cmd", "convert_and_move"}, {"args", {{"config", config}}}}.dump();
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// One mask of a /proc/<pid>/status text, such as "SigIgn".
std::optional<unsigned long long> mask_in(const std::string& status, const std::string& field) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(field + ":")) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return std::nullopt;
}

// Reads until the jobs numbered 0 to count - 1 have all answered, in whatever order they end.
bool all_answered(HostProcess& host, int count) {
    std::set<int> answered;
    while (answered.size() < static_cast<std::size_t>(count)) {
        auto line = host.next();
        if (!line) return false;
        if (line->contains("id") && (*line)["id"].is_number())
            answered.insert((*line)["id"].get<int>());
    }
    return true;
}

constexpr unsigned long long bit(int sig) {
    return 1ULL << (sig - 1);
}

// A copy of the host with a fake tool beside it, a source video and a destination folder.
class HostBesideFakeTool : public ::testing::Test {
  protected:
    void SetUp() override {
        binary_ = test::install_binary_copy(dir_.path());
        fs::create_directories(dir_ / "out");
    }
    const fs::path& source() {
        if (source_.empty()) {
            source_ = dir_ / "rec.mov";
            test::make_tagged_mov(source_, 1.0, "2024-05-01T10:00:00Z");
        }
        return source_;
    }
    // The fake writes `file` through a temporary name, so that a reader never sees half of it.
    std::string publish(const std::string& command, const std::string& file) const {
        return command + " > " + quoted(dir_ / (file + ".tmp")) + " && mv " +
               quoted(dir_ / (file + ".tmp")) + " " + quoted(dir_ / file);
    }

    TempDir dir_;
    fs::path binary_;
    fs::path source_;
};

struct StopCase {
    const char* name;
    int sig;
    std::optional<int> exit_code;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class HostStop : public HostBesideFakeTool, public ::testing::WithParamInterface<StopCase> {};

TEST_P(HostStop, TakesItsRunningToolsWithIt) {
    test::write_script(dir_ / "ffmpeg", publish("echo $$", "pid") + "\nexec sleep 60");
    HostProcess host(binary_);
    host.send(convert_line(1, source(), dir_ / "out"));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(dir_ / "pid"); }));
    const pid_t tool = std::stoi(test::slurp(dir_ / "pid"));
    ASSERT_FALSE(test::process_gone(tool));

    host.signal(GetParam().sig);
    EXPECT_EQ(host.wait(), GetParam().exit_code);
    EXPECT_TRUE(
        test::wait_until([&] { return test::process_gone(tool); }, std::chrono::seconds(30)))
        << "the fake ffmpeg outlived the host";
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStop,
                         ::testing::Values(StopCase{"Sigkill", SIGKILL, std::nullopt},
                                           StopCase{"Sigterm", SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<StopCase>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(HostBesideFakeTool, ToolsGetDefaultSignalsThatTheHostIgnores) {
    test::write_script(dir_ / "ffmpeg",
                       publish("grep -E '^Sig(Ign|Blk):' /proc/$$/status", "signals") + "\nexit 1");
    HostProcess host(binary_);
    host.send(convert_line(1, source(), dir_ / "out"));
    host.answer_for(1);
    ASSERT_TRUE(fs::exists(dir_ / "signals"));
    const std::string tool = test::slurp(dir_ / "signals");

    // A write past the file-size limit fails in the host instead of killing it...
    auto host_ignored =
        mask_in(test::slurp("/proc/" + std::to_string(host.pid()) + "/status"), "SigIgn");
    ASSERT_TRUE(host_ignored);
    EXPECT_EQ(*host_ignored & (bit(SIGXFSZ) | bit(SIGPIPE)), bit(SIGXFSZ) | bit(SIGPIPE));
    // ...while the tool runs with nothing ignored and nothing blocked.
    EXPECT_EQ(mask_in(tool, "SigIgn"), 0u) << tool;
    EXPECT_EQ(mask_in(tool, "SigBlk"), 0u) << tool;
    EXPECT_EQ(host.wait(), 0);
}

TEST_F(HostBesideFakeTool, NeverRunsMoreToolsAtOnceThanTheLimit) {
    // Each run notes how many runs are going on as it starts.
    const std::string running = quoted(dir_ / "running");
    fs::create_directories(dir_ / "running");
    test::write_script(dir_ / "ffmpeg", "mkdir " + running + "/$$\nset -- " + running +
                                            "/*\necho $# >> " + quoted(dir_ / "counts") +
                                            "\nsleep 0.3\nrmdir " + running + "/$$\nexit 1");
    const int jobs = static_cast<int>(tool_process_limit()) * 3;
    HostProcess host(binary_);
    for (int i = 0; i < jobs; ++i) {
        fs::create_directories(dir_ / "out" / std::to_string(i));
        host.send(convert_line(i, source(), dir_ / "out" / std::to_string(i)));
    }
    EXPECT_TRUE(all_answered(host, jobs));
    EXPECT_EQ(host.wait(), 0);

    std::istringstream counts(test::slurp(dir_ / "counts"));
    int runs = 0;
    int most = 0;
    for (int n; counts >> n; ++runs) most = std::max(most, n);
    EXPECT_GE(runs, jobs);
    EXPECT_LE(most, static_cast<int>(tool_process_limit()));
}

TEST_F(HostBesideFakeTool, CancelAnswersAtOnceWhileEveryTaskWorkerIsBusy) {
    // Every job hangs in its first probe until the gate opens; there are more jobs than workers.
    const auto gate = dir_ / "gate";
    test::GateOpener opener(gate);
    test::write_script(dir_ / "ffprobe",
                       "while [ ! -e " + quoted(gate) + " ]; do sleep 0.2; done\nexit 1");
    std::ofstream(dir_ / "a.mp4") << "not probed for real";
    const int jobs = static_cast<int>(TaskRuntime::kMaxTaskWorkers) + 6;
    HostProcess host(binary_);
    for (int i = 0; i < jobs; ++i) host.send(convert_line(i, dir_ / "a.mp4", dir_ / "out"));
    host.send(R"({"id": "cancel", "cmd": "cancel_convert", "args": {"jobId": "convert-0-1"}})");

    EXPECT_EQ(host.answer_for("cancel", std::chrono::seconds(60)),
              (json{{"id", "cancel"}, {"error", "Job not found"}}));
    for (const auto& line : host.lines) {
        EXPECT_EQ(line.value("id", json("cancel")), "cancel") << "a job ended early: " << line;
    }

    opener.open();
    EXPECT_TRUE(all_answered(host, jobs));
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace reelkit
