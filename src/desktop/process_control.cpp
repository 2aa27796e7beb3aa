#include "desktop/process_control.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/emergency_exit.h"
#include "lib/process.h"

namespace reelkit::desktop {
namespace {

void stop_everything() {
    std::fflush(nullptr);
    kill_all_children();
    run_emergency_exit_hooks();
}

}  // namespace

Status ProcessControl::restart() const {
    if (arguments.empty()) return fail("restart: the program's arguments are unknown");
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    stop_everything();
    // Every descriptor of the server and the window is close-on-exec, so the new image starts
    // with the listening port and the single-instance lock free.
    ::execv("/proc/self/exe", argv.data());
    return fail(std::string("restart: ") + std::strerror(errno));
}

void ProcessControl::exit(int code) const {
    stop_everything();
    std::_Exit(code);
}

}  // namespace reelkit::desktop
