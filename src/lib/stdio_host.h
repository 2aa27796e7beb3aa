#pragma once
// Headless host: the command dispatcher driven by JSON lines on standard input, with answers
// and events written as JSON lines on standard output.
#include "lib/dispatcher.h"
#include "lib/launcher.h"
#include "lib/paths.h"

namespace reelkit {

// Serves requests read from `in_fd` until it ends, waits for every request to be answered,
// and returns the exit status (0). Answers and events go to `out_fd`.
int run_stdio_host(int in_fd, int out_fd, const CommandSurface& surface, Launcher launcher,
                   PathServices paths = {});

}  // namespace reelkit
