#pragma once
// The six commands that the interface may call, and the managed state they use.
#include <vector>

#include "lib/app.h"
#include "lib/dispatcher.h"

namespace reelkit {

// get_videos_stats and the two cancels run inline; the jobs and previews run as tasks.
std::vector<Command> command_table();

// Registers ConvertJobs and CutMomentsJobs (once per App).
void install_managed_state(App& app);

// Both of the above, as a host takes them.
CommandSurface command_surface();

}  // namespace reelkit
