#include "commands/cancel_convert/cancel_convert.h"

#include "utils/jobs.h"

namespace reelkit {

Status cancel_convert(App& app, const std::string& job_id) {
    auto& jobs = app.state<ConvertJobs>();
    if (!jobs.running.contains(job_id)) return fail("Job not found");
    jobs.cancelled.insert(job_id);
    if (auto killed = kill_child(jobs.children, job_id)) return *killed;
    return {};
}

}  // namespace reelkit
