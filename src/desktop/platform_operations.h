#pragma once
// The platform operations this shell provides to the interface, as commands of the same table
// as the six job commands (documented in ui/src/platform/README.md). Operations of the
// permitted set that are missing here are answered "not supported" by the host.
#include <vector>

#include "desktop/platform_services.h"
#include "desktop/process_control.h"
#include "lib/dispatcher.h"

namespace reelkit::desktop {

struct PlatformDeps {
    PlatformServices services;
    ProcessControl process;
};

std::vector<Command> platform_operations(PlatformDeps deps);

// What the desktop hosts serve: the six commands, the platform operations, and the state they
// use (the job registries, the settings stores in the application-data folder).
CommandSurface desktop_command_surface(PlatformDeps deps);

}  // namespace reelkit::desktop
