#include "commands/cancel_convert/cancel_convert.h"

#include "commands/convert/convert_jobs.h"

namespace reelkit {

Status cancel_convert(App& app, const std::string& job_id) {
    auto& jobs = app.state<ConvertJobs>();
    // Mark first, then check: a job that ends in between has already dropped its own mark,
    // so the mark is taken back here instead of lingering.
    jobs.cancelled.insert(job_id);
    if (!jobs.running.contains(job_id)) {
        jobs.cancelled.erase(job_id);
        return fail("Job not found");
    }
    if (auto killed = kill_child(jobs.children, job_id)) return *killed;
    return {};
}

}  // namespace reelkit
