// Process entry: picks the host that serves the command dispatcher.
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "commands/preview/preview_cache.h"
#include "desktop/platform_operations.h"
#include "desktop/serve_host.h"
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
    if (mode == "--serve") {
        const std::vector<std::string_view> rest(argv + 2, argv + argc);
        auto port = reelkit::desktop::parse_serve_args(rest);
        if (!port) {
            std::fprintf(stderr, "reelkit: %s\n", port.error().c_str());
            return 2;
        }
        reelkit::on_emergency_exit(reelkit::remove_live_temporaries);
        reelkit::HostSignals signals(reelkit::StopStatus::Success);
        const reelkit::PathServices paths;
        auto cache = reelkit::preview_cache_dir(paths);
        namespace desktop = reelkit::desktop;
        desktop::PlatformDeps platform{desktop::unavailable_platform_services(
                                           "dialogs need a display; this server runs without one",
                                           "there is no window in browser mode"),
                                       desktop::ProcessControl{{argv, argv + argc}}};
        return desktop::run_serve_host({*port, cache.value_or("")},
                                       desktop::desktop_command_surface(std::move(platform)),
                                       reelkit::Launcher{reelkit::executable_dir()}, paths);
    }
    if (mode == "--version") {
        std::printf("%s %s\n", reelkit::identity::kProductName.data(),
                    reelkit::identity::kVersion.data());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: reelkit --stdio    serve commands as JSON lines on stdin/stdout\n"
                 "       reelkit --serve [--port N]\n"
                 "                          serve the interface and commands on 127.0.0.1\n"
                 "       reelkit --version\n");
    return 2;
}
