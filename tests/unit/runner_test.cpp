/*
 * Runs real ffmpeg jobs through ffmpeg_spawn_and_wait_with_progress, using lavfi test sources so
 * that no input media is needed. Hooks built by hooks_for register and unregister the child in a
 * local ChildRegistry and turn each progress report into a payload, all recorded in one RunRecord.
 * The tests check four things: progress rises to 100 on a finished item, a failed run carries
 * ffmpeg's error line, a kill through the registry ends the run as a failure, and a tool that
 * cannot start fails before any child is registered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"
#include "scoped_env.h"
#include "test_support.h"
#include "utils/child_registry.h"
#include "utils/ffmpeg_args.h"
#include "utils/ffmpeg_runner.h"
#include "utils/job_id.h"

namespace reelkit {
namespace {

using test::TempDir;

// State that the hooks capture by reference, so it must outlive the run it observes.
struct RunRecord {
    ChildRegistry registry;
    std::vector<json> payloads;
    int registered = 0;
    int unregistered = 0;
};

// The register hook returns an empty Status to let the run go on. The progress hook captures ctx
// by reference, so ctx must outlive the returned hooks. The fourth member is left
// default-constructed.
RunnerHooks hooks_for(RunRecord& record, const ProgressContext& ctx, const std::string& job) {
    return RunnerHooks{[&record, job](const ChildHandle& child) {
                           ++record.registered;
                           register_child(record.registry, job, child);
                           return Status{};
                       },
                       [&record, job] {
                           ++record.unregistered;
                           unregister_child(record.registry, job);
                       },
                       [&record, &ctx](const FfmpegProgress& state) {
                           record.payloads.push_back(progress_payload(ctx, state));
                       },
                       {}};
}

// Extra options go after the job head but before "-i", so input options such as -re apply to the
// lavfi source. "-progress pipe:1" makes ffmpeg write its key=value progress blocks to stdout.
std::vector<std::string> lavfi_run(const std::string& source, const std::filesystem::path& out,
                                   std::vector<std::string> extra = {}) {
    auto args = job_run_head();
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "lavfi", "-i", source, "-c:v", "mpeg4", "-progress", "pipe:1",
                             out.string()});
    return args;
}

TEST(Runner, ReportsProgressUpToTheEndOfTheItem) {
    TempDir dir;
    test::RecordingApp app;
    // item_duration_us matches the source's duration=3, so an out_time of 3,000,000 µs is the
    // whole item.
    ProgressContext ctx{.job_id = "job",
                        .event_name = "convert:progress",
                        .item_duration_us = 3'000'000,
                        .item_size = 1e9,
                        .done_us = 0,
                        .total_us = 3'000'000,
                        .weight = 1,
                        .offset_us = 0,
                        .file = ConvertFileInfo{1, 1, "/src/clip.mov"}};
    RunRecord record;
    auto status = ffmpeg_spawn_and_wait_with_progress(
        app.app(), lavfi_run("testsrc=size=160x120:rate=25:duration=3", dir / "out.avi"), ctx,
        hooks_for(record, ctx, "job"));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(record.registered, 1);
    EXPECT_EQ(record.unregistered, 1);
    EXPECT_TRUE(record.registry.children.empty());
    ASSERT_GT(record.payloads.size(), 10u);  // one per key line
    double last = -1;
    for (const auto& p : record.payloads) {
        ASSERT_TRUE(p["percentage"].is_number()) << p;
        EXPECT_GE(p["percentage"].get<double>(), last);
        last = p["percentage"].get<double>();
        EXPECT_EQ(p["filename"], "clip.mov");
    }
    EXPECT_DOUBLE_EQ(last, 100.0);  // progress=end completes the item
    EXPECT_EQ(record.payloads.back()["file_out_time_us"], 3'000'000.0);
    EXPECT_GT(record.payloads.back()["file_bytes"].get<std::uint64_t>(), 0u);
}

TEST(Runner, FailureCarriesTheLastErrorLine) {
    TempDir dir;
    test::RecordingApp app;
    // A default context is enough here, because the run fails before reporting any useful
    // progress.
    ProgressContext ctx;
    RunRecord record;
    auto args = job_run_head();
    args.insert(args.end(), {"-i", (dir / "missing.mp4").string(), "-progress", "pipe:1",
                             (dir / "out.mp4").string()});
    auto status =
        ffmpeg_spawn_and_wait_with_progress(app.app(), args, ctx, hooks_for(record, ctx, "job"));
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("No such file or directory"), std::string::npos)
        << status.error();
    // Unregistering still happens once on the failure path.
    EXPECT_EQ(record.unregistered, 1);
}

TEST(Runner, AKillEndsTheRunAsAFailure) {
    TempDir dir;
    test::RecordingApp app;
    ProgressContext ctx{.job_id = "job",
                        .event_name = "cut_moments:progress",
                        .item_duration_us = 600'000'000,
                        .item_size = 1,
                        .done_us = 0,
                        .total_us = 600'000'000,
                        .weight = 1,
                        .offset_us = 0,
                        .file = {}};
    RunRecord record;
    // The runner may report progress more than once after the kill, so exchange makes sure the
    // child is killed only on the first report.
    std::atomic<bool> killed = false;
    auto hooks = hooks_for(record, ctx, "job");
    hooks.report_progress = [&](const FfmpegProgress&) {
        if (!killed.exchange(true)) {
            EXPECT_TRUE(*kill_child(record.registry, "job"));
        }
    };
    // -re keeps the run going far longer than the test.
    auto status = ffmpeg_spawn_and_wait_with_progress(
        app.app(), lavfi_run("testsrc=size=64x48:rate=25:duration=600", dir / "out.avi", {"-re"}),
        ctx, hooks);
    ASSERT_FALSE(status);
    // A killed run gives the generic text rather than an ffmpeg error line.
    EXPECT_EQ(status.error(), "ffmpeg failed");
    EXPECT_TRUE(killed);
}

TEST(Runner, ToolThatCannotStartFailsWithTheLaunchersText) {
    TempDir dir;
    // The script exists but cannot be executed, because only the owner-read bit is kept.
    test::write_script(dir / "ffmpeg", "exit 0");
    std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_read);
    // Held in an optional, so PATH is restored right after the run rather than at the end of the
    // test.
    std::optional<test::ScopedEnv> path(std::in_place, "PATH", dir.path().string());
    test::RecordingApp app(dir.path());
    ProgressContext ctx;
    RunRecord record;
    auto status =
        ffmpeg_spawn_and_wait_with_progress(app.app(), {}, ctx, hooks_for(record, ctx, "job"));
    path.reset();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "ffmpeg not found: it is neither beside the application nor on PATH");
    EXPECT_EQ(record.registered, 0);
}

}  // namespace
}  // namespace reelkit
