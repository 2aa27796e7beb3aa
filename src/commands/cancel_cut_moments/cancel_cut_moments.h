#pragma once
#include <string>

#include "lib/app.h"

namespace reelkit {

// Marks the job as cancelled (known or not) and kills its running ffmpeg, if any.
Status cancel_cut_moments(App& app, const std::string& job_id);

}  // namespace reelkit
