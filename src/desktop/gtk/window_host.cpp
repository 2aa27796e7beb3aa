#include "desktop/gtk/window_host.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/gtk/gtk_platform_services.h"
#include "desktop/gtk/main_window.h"
#include "lib/emergency_exit.h"
#include "lib/process.h"

namespace reelkit::desktop::gtk {

int run_window_host(WindowHostOptions options, const CommandSurface& surface, Launcher launcher,
                    PathServices paths, SingleInstance* guard) {
    auto windows = std::make_shared<WindowRegistry>();
    auto server = DesktopServer::start(std::move(options.server), surface, std::move(launcher),
                                       paths, gtk_platform_services(windows));
    if (!server) {
        std::fprintf(stderr, "reelkit: %s\n", server.error().c_str());
        return 1;
    }
    windows->main = MainWindow::open({
        .address = (*server)->address(),
        .port = (*server)->port(),
        .data_dir = std::move(options.web_data_dir),
        .cache_dir = std::move(options.web_cache_dir),
        .automation = options.automation,
        .on_closed = [] { gtk_main_quit(); },
    });
    if (guard) {
        guard->serve(g_main_context_default(), [windows] {
            if (windows->main) windows->main->show_and_focus();
        });
    }
    gtk_main();

    // The window is gone: stop the tools and remove what they were writing, then end without
    // waiting for the jobs (a job would otherwise go on with its next file).
    kill_all_children();
    run_emergency_exit_hooks();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace reelkit::desktop::gtk
