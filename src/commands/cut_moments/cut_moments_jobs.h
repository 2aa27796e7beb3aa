#pragma once
// The registry of running cut-moments jobs and their cancel marks, shared with
// cancel_cut_moments.
#include <string>

#include "utils/child_registry.h"

namespace reelkit {

struct CutMomentsJobs {
    ChildRegistry children;
    JobIdSet cancelled;  // never shrinks: ids are never reused
};

bool is_cancelled(CutMomentsJobs& jobs, const std::string& job_id);

}  // namespace reelkit
