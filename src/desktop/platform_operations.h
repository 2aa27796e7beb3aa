#pragma once
// The platform operations this shell provides to the interface, as commands of the same table
// as the six job commands (documented in ui/src/platform/README.md). Operations of the
// permitted set that are missing here are answered "not supported" by the host.
#include <vector>

#include "desktop/platform_services.h"
#include "lib/dispatcher.h"

namespace reelkit::desktop {

std::vector<Command> platform_operations(PlatformServices services);

// `base` (the six commands) with the platform operations and the state they add (the settings
// stores, in the application-data folder).
CommandSurface with_platform_operations(CommandSurface base, PlatformServices services);

}  // namespace reelkit::desktop
