#pragma once
// The registry of running convert jobs, shared with cancel_convert.
#include "utils/child_registry.h"

namespace reelkit {

struct ConvertJobs {
    ChildRegistry children;
    JobIdSet running;    // jobs between start and end
    JobIdSet cancelled;  // running jobs a cancel was asked for
};

}  // namespace reelkit
