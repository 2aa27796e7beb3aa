#include "desktop/process_control.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

const std::filesystem::path& running_executable() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        std::string target = std::filesystem::read_symlink("/proc/self/exe", error).string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
        return std::filesystem::path(target.empty() ? "/proc/self/exe" : target);
    }();
    return path;
}

Status restart_process() {
    // The arguments exactly as this process received them.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    if (arguments.empty()) return fail("restart: the program's arguments cannot be read");
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    stop_everything();
    // Every descriptor of the server and the window is close-on-exec, so the new image starts
    // with the listening port and the single-instance lock free. The file is named by its path,
    // not by /proc/self/exe, which would start the replaced image again.
    ::execv(running_executable().c_str(), argv.data());
    return fail(std::string("restart: ") + std::strerror(errno));
}

void exit_process(int code) {
    stop_everything();
    std::_Exit(code);
}

}  // namespace reelkit::desktop
