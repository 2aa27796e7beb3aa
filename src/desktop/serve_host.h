#pragma once
// Browser mode: the loopback server without a window. Prints one line,
//   reelkit: http://127.0.0.1:PORT/?token=T
// flushes it, and serves until the process is stopped (the host's signal watcher ends it).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/desktop_server.h"

namespace reelkit::desktop {

// "--port N" among `args` (the arguments after --serve): nullopt when absent; a message for a
// malformed or unknown argument.
Result<std::optional<std::uint16_t>> parse_serve_args(std::span<const std::string_view> args);

// Returns only when the server cannot start (exit status 1, the reason on stderr). Once the
// line is printed, `run_loop` runs on the calling thread (the GTK main loop when there is a
// display, for the dialogs); when empty the thread just waits.
int run_serve_host(DesktopServerOptions options, const CommandSurface& surface, Launcher launcher,
                   PathServices paths, PlatformServices services,
                   const std::function<void()>& run_loop = {});

}  // namespace reelkit::desktop
