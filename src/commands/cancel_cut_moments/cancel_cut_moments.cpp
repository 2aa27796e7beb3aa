/*
 * Marks a cut-moments job cancelled, whether or not it is known, then kills any ffmpeg registered
 * under its id.
 */
#include "commands/cancel_cut_moments/cancel_cut_moments.h"

#include "commands/cut_moments/cut_moments_jobs.h"

namespace reelkit {

Status cancel_cut_moments(App& app, const std::string& job_id) {
    auto& jobs = app.state<CutMomentsJobs>();
    jobs.cancelled.insert(job_id);
    if (auto killed = kill_child(jobs.children, job_id)) return *killed;
    return {};
}

}  // namespace reelkit
