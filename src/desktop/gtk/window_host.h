#pragma once
// The window app: the loopback server plus the window "main" showing its page, on the GTK main
// loop of the calling (main) thread.
//
// Shutdown: closing the window quits the loop; then every running tool is killed, the jobs'
// temporaries are removed (the emergency-exit hooks) and the process ends at once with status
// 0. Jobs are not waited for: a killed tool fails its job, and nothing it wrote survives under
// a final name. SIGINT and SIGTERM take the host's signal path instead (128 + the signal).
#include <filesystem>

#include "desktop/desktop_server.h"
#include "desktop/single_instance.h"

namespace reelkit::desktop::gtk {

struct WindowHostOptions {
    DesktopServerOptions server;
    std::filesystem::path web_data_dir;   // the web view's persistent data
    std::filesystem::path web_cache_dir;  // the web view's caches
    bool automation = false;              // started by WebKitWebDriver
};

// GTK must be initialised on this thread. `guard`, when given, starts answering later launches
// once the window is open. Returns only when the server cannot start (status 1, the reason on
// stderr); otherwise the process ends as described above.
int run_window_host(WindowHostOptions options, const CommandSurface& surface, Launcher launcher,
                    PathServices paths, SingleInstance* guard);

}  // namespace reelkit::desktop::gtk
