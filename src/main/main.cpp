// Process entry: picks the host that serves the command dispatcher.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "lib/identity.h"
#include "lib/paths.h"
#include "lib/stdio_host.h"

int main(int argc, char** argv) {
    // A reader that goes away must not kill the process mid-job; writes then just fail.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--stdio") {
        return reelkit::run_stdio_host(std::cin, 1, reelkit::Launcher{reelkit::executable_dir()});
    }
    if (mode == "--version") {
        std::printf("%s %s\n", reelkit::identity::kProductName.data(),
                    reelkit::identity::kVersion.data());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: reelkit --stdio    serve commands as JSON lines on stdin/stdout\n"
                 "       reelkit --version\n");
    return 2;
}
