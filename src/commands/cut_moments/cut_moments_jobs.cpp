/*
 * Reports whether a cancel was asked for this job id.
 */
#include "commands/cut_moments/cut_moments_jobs.h"

namespace reelkit {

bool is_cancelled(CutMomentsJobs& jobs, const std::string& job_id) {
    return jobs.cancelled.contains(job_id);
}

}  // namespace reelkit
