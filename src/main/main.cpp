// Process entry: picks the host that serves the command dispatcher.
#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command_table.h"
#include "commands/preview/preview_cache.h"
#include "desktop/gtk/gtk_platform_services.h"
#include "desktop/gtk/gui_thread.h"
#include "desktop/gtk/window_host.h"
#include "desktop/serve_host.h"
#include "desktop/single_instance.h"
#include "lib/emergency_exit.h"
#include "lib/identity.h"
#include "lib/paths.h"
#include "lib/stdio_host.h"
#include "main/application_context.h"
#include "main/host_signals.h"
#include "utils/safe_output.h"

namespace {

using namespace reelkit;

// The window app. `automation`: started by WebKitWebDriver, which drives the window.
int run_window_app(bool automation) {
    // A later launch hands over to the running copy and ends. A guard that cannot be set up
    // (no folder for its lock, say) does not keep the application from starting.
    std::unique_ptr<desktop::SingleInstance> guard;
    // Failing to find the lock folder or to claim it leaves guard empty, and the window app starts
    // without it.
    if (auto dir = desktop::single_instance_dir(PathServices{})) {
        if (auto claim = desktop::SingleInstance::claim(*dir)) {
            // Another running copy took over this launch, so this one ends with 0.
            if (std::holds_alternative<desktop::SingleInstance::HandedOver>(*claim)) return 0;
            guard = std::move(std::get<std::unique_ptr<desktop::SingleInstance>>(*claim));
        }
    }
    // A host stopped by a signal leaves no half-written output behind.
    on_emergency_exit(remove_live_temporaries);
    // Set up before the context thread and the GUI start, so their threads inherit the blocked
    // SIGINT and SIGTERM.
    HostSignals signals;
    auto context = make_application_context_on_own_thread();
    if (!context) {
        std::fprintf(stderr, "reelkit: fatal: cannot create the application context: %s\n",
                     context.error().c_str());
        // 101 is distinct from the 1 used for a missing display and the 2 used for usage errors.
        return 101;
    }
    if (!desktop::gtk::init_gui()) {
        std::fprintf(stderr, "reelkit: cannot open a display; try reelkit --serve\n");
        return 1;
    }
    // guard.get() is null when no single-instance claim was made.
    return desktop::gtk::run_window_host(
        {
            .server = {.port = std::nullopt, .preview_cache = context->preview_cache},
            .web_data_dir = context->web_data_dir,
            .web_cache_dir = context->web_cache_dir,
            .automation = automation,
        },
        context->surface, context->launcher, context->paths, guard.get());
}

int run_browser_mode(std::span<const std::string_view> args) {
    // args here no longer includes "--serve"; a parse failure exits with the usage status 2.
    auto port = desktop::parse_serve_args(args);
    if (!port) {
        std::fprintf(stderr, "reelkit: %s\n", port.error().c_str());
        return 2;
    }
    on_emergency_exit(remove_live_temporaries);
    // In serve mode, a stop signal ends the process with status 0.
    HostSignals signals(StopStatus::Success);
    const PathServices paths;
    // A preview cache folder that cannot be found becomes an empty path instead of stopping the
    // server.
    auto cache = preview_cache_dir(paths);
    // With a display the dialogs work; there is never a window.
    const bool gui = desktop::gtk::init_gui();
    // Without a display, the dialog services answer with an error text, the server still runs, and
    // an empty function is passed in place of the GUI loop.
    auto services =
        gui ? desktop::gtk::gtk_platform_services(nullptr)
            : desktop::unavailable_platform_services("dialogs need a display, and there is none",
                                                     desktop::gtk::kNoWindowInBrowserMode);
    return desktop::run_serve_host({*port, cache.value_or("")}, command_surface(),
                                   Launcher{executable_dir()}, paths, std::move(services),
                                   gui ? desktop::gtk::run_gui_loop : std::function<void()>());
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so `reelkit --serve --port 8080` gives args ["--serve",
    // "--port", "8080"].
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::string_view mode = args.empty() ? "" : args[0];
    // Only no arguments, or exactly `--automation`, open the window; `--automation` followed by
    // more arguments falls through to the usage text.
    if (args.empty() || (args.size() == 1 && mode == "--automation")) {
        return run_window_app(!args.empty());
    }
    if (mode == "--stdio") {
        on_emergency_exit(remove_live_temporaries);
        // The default stop status applies here: a stop signal ends the stdio host with 128 plus
        // the signal number.
        HostSignals signals;
        // Descriptors 0 and 1 are standard input and standard output.
        return run_stdio_host(0, 1, command_surface(), Launcher{executable_dir()});
    }
    if (mode == "--serve") return run_browser_mode(std::span(args).subspan(1));
    if (mode == "--version") {
        std::printf("%s %s\n", identity::kProductName.data(), identity::kVersion.data());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: reelkit            open the window\n"
                 "       reelkit --stdio    serve commands as JSON lines on stdin/stdout\n"
                 "       reelkit --serve [--port N]\n"
                 "                          serve the interface and commands on 127.0.0.1\n"
                 "       reelkit --version\n");
    // Any unrecognised first argument prints the usage text and returns 2.
    return 2;
}
