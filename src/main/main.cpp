// Process entry: picks the host that serves the command dispatcher.
#include <cstdio>
#include <string_view>

#include "commands/command_table.h"
#include "lib/emergency_exit.h"
#include "lib/identity.h"
#include "lib/paths.h"
#include "lib/stdio_host.h"
#include "main/host_signals.h"
#include "utils/safe_output.h"

int main(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--stdio") {
        // A host stopped by a signal leaves no half-written output behind.
        reelkit::on_emergency_exit(reelkit::remove_live_temporaries);
        reelkit::HostSignals signals;
        return reelkit::run_stdio_host(0, 1, reelkit::command_surface(),
                                       reelkit::Launcher{reelkit::executable_dir()});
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
