/*
 * Runs browser mode from the arguments after --serve. parse_serve_args turns them into an optional
 * port. run_serve_host starts the DesktopServer, prints its address, then occupies the calling
 * thread, so it returns only when the start fails.
 */
#include "desktop/serve_host.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

namespace reelkit::desktop {

Result<std::optional<std::uint16_t>> parse_serve_args(std::span<const std::string_view> args) {
    std::optional<std::uint16_t> port;
    // Each "--port" also consumes the argument after it. A repeated one overwrites the earlier, so
    // "--port 1 --port 2" gives 2, and no arguments give nullopt.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--port") return fail("unknown argument " + std::string(args[i]));
        if (i + 1 >= args.size()) return fail("--port needs a number");
        const std::string_view text = args[++i];
        std::uint16_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // "70000" fails as out of range, and "80x" stops short of the text's end, so both are
        // refused.
        if (error != std::errc() || end != text.data() + text.size()) {
            return fail("--port needs a number from 0 to 65535, not " + std::string(text));
        }
        port = value;
    }
    return port;
}

int run_serve_host(DesktopServerOptions options, const CommandSurface& surface, Launcher launcher,
                   PathServices paths, PlatformServices services,
                   const std::function<void()>& run_loop) {
    auto server = DesktopServer::start(std::move(options), surface, std::move(launcher), paths,
                                       std::move(services));
    if (!server) {
        std::fprintf(stderr, "reelkit: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("reelkit: %s\n", (*server)->address().c_str());
    std::fflush(stdout);
    // SIGINT and SIGTERM are blocked here and taken by the host's signal watcher, which stops
    // every child and ends the process.
    if (run_loop) run_loop();
    // When run_loop returns or is empty, the thread sleeps here for good.
    for (;;) ::pause();
}

}  // namespace reelkit::desktop
