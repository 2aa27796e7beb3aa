/*
 * Checks job bookkeeping shared by the convert and cut-moments commands: job ids from one counter,
 * the finish event sent when a job ends, and the two cancel commands, which treat unknown ids
 * differently. RecordingApp records emitted events and gives access to per-command state such as
 * ConvertJobs and CutMomentsJobs, which the tests read and seed directly.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "commands/convert/convert_jobs.h"
#include "commands/cut_moments/cut_moments_jobs.h"
#include "utils/finish_events.h"
#include "utils/job_id.h"

namespace reelkit {
namespace {

TEST(JobIds, ShareOneCounterAndNeverRepeat) {
    auto a = new_job_id();
    auto b = new_job_id();
    ASSERT_TRUE(a.id.starts_with("convert-"));
    // The counter is the field after the last dash; two ids taken one after the other differ by
    // exactly one.
    auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
    EXPECT_EQ(counter(b.id), counter(a.id) + 1);
    // 8 is the length of "convert-", so this takes the field between that prefix and the last
    // dash.
    auto ms = std::stoull(a.id.substr(8, a.id.rfind('-') - 8));
    EXPECT_GT(ms, 1'700'000'000'000ull);
}

// Every payload holds cancelled, elapsed_ms and ok, plus job_id when one is given. An object extra
// adds keys or overrides them, as its ok:false replaces the true passed in the second call.
TEST(EmitFinish, WritesKeysInByteOrderAndLetsExtraOverride) {
    test::RecordingApp recorder;
    auto started = SteadyClock::now();
    emit_finish(recorder.app(), "cut_moments:finish", "convert-1-1", false, false, started,
                json{{"error", "ffmpeg failed"}});
    emit_finish(recorder.app(), "preview:finish", std::nullopt, true, false, started,
                json{{"path", "/p.mp4"}, {"ok", false}});
    emit_finish(recorder.app(), "convert:finish", "convert-1-2", true, false,
                started + std::chrono::hours(1), json::array({1}));
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 3u);
    auto text = events[0].payload.dump();
    EXPECT_TRUE(text.starts_with(R"({"cancelled":false,"elapsed_ms":)")) << text;
    // Byte order puts "error" before "job_id" and "ok" at the end.
    EXPECT_TRUE(text.ends_with(R"("error":"ffmpeg failed","job_id":"convert-1-1","ok":false})"))
        << text;
    EXPECT_FALSE(events[1].payload.contains("job_id"));
    EXPECT_EQ(events[1].payload["ok"], false);
    EXPECT_EQ(events[1].payload["path"], "/p.mp4");
    EXPECT_EQ(events[2].payload["elapsed_ms"], 0);  // start later than now
    EXPECT_EQ(events[2].payload.size(), 4u);        // a non-object extra is ignored
}

// cancel_cut_moments accepts an id it has never seen and records it as cancelled with a null
// answer. cancel_convert refuses the same id with "Job not found".
TEST(CancelCommands, UnknownIdsDifferBetweenTheTwoJobs) {
    test::RecordingApp recorder;
    auto cut = recorder.call("cancel_cut_moments", R"({"jobId": "convert-0-999"})");
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->is_null());
    EXPECT_TRUE(is_cancelled(recorder.app().state<CutMomentsJobs>(), "convert-0-999"));

    auto convert = recorder.call("cancel_convert", R"({"jobId": "convert-0-999"})");
    ASSERT_FALSE(convert);
    EXPECT_EQ(convert.error(), "Job not found");
}

// A job listed in `running` is marked cancelled even with no child. Once a child is registered, a
// second cancel kills it and removes it from the children list.
TEST(CancelCommands, CancelConvertMarksARunningJobWithOrWithoutAChild) {
    test::RecordingApp recorder;
    auto& jobs = recorder.app().state<ConvertJobs>();
    jobs.running.insert("convert-0-5");
    auto answer = recorder.call("cancel_convert", R"({"jobId": "convert-0-5"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(jobs.cancelled.contains("convert-0-5"));

    auto child = spawn_process("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    register_child(jobs.children, "convert-0-5", child->handle());
    ASSERT_TRUE(recorder.call("cancel_convert", R"({"jobId": "convert-0-5"})"));
    EXPECT_FALSE(child->next_event().exit_code.has_value());  // killed
    EXPECT_TRUE(jobs.children.children.empty());
}

}  // namespace
}  // namespace reelkit
