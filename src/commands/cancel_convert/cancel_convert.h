#pragma once
#include <string>

#include "lib/app.h"

namespace reelkit {

// Marks a running convert job as cancelled and kills its ffmpeg run, if one is in progress;
// the job notices the mark before its next step. "Job not found" for any other id.
Status cancel_convert(App& app, const std::string& job_id);

}  // namespace reelkit
