#pragma once
// Headless host: the command dispatcher driven by JSON lines on standard input, with answers
// and events written as JSON lines on standard output.
#include <istream>

#include "lib/launcher.h"
#include "lib/paths.h"

namespace reelkit {

// Serves requests until `in` ends, waits for every request to be answered, and returns the
// exit status (0).
int run_stdio_host(std::istream& in, int out_fd, Launcher launcher, PathServices paths = {});

}  // namespace reelkit
