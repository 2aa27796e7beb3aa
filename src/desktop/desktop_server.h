#pragma once
// The loopback server joined to the command dispatcher: WebSocket messages become calls,
// answers go back to the connection that asked, events go to every connection (except the
// events of one call, such as an update's download progress, which go to its caller alone).
//
// Threads: the server lives on the MainLoop thread, which only moves bytes. Each message is
// handed to one call thread, which parses it and dispatches it in arrival order (inline
// commands such as get_videos_stats read the file system there, never on the loop thread).
// Answers and events start on the call thread or on task workers; they are encoded there and
// cross to the loop thread through MainLoop::post, where an answer whose connection has gone
// is dropped.
//
// Shutdown order (the destructor):
//   1. stop accepting: the listener closes and every WebSocket is closed (loop thread);
//   2. drain the call thread: messages already received are still dispatched;
//   3. drain the tasks: the App waits for every running task; their answers and events still
//      cross to the loop thread and find no connection;
//   4. destroy the libsoup objects on the loop thread;
//   5. quit the loop and join its thread (MainLoop), dropping anything still posted.
// A host stopped by SIGINT or SIGTERM does not come here: its signal watcher kills every child,
// removes the temporaries and ends the process.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/loopback_server.h"
#include "desktop/main_loop.h"
#include "desktop/platform_services.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/launcher.h"
#include "lib/paths.h"
#include "lib/worker_pool.h"

namespace reelkit::desktop {

// What a server started without platform services answers to dialog and window operations.
inline constexpr const char* kNoDesktopText = "this host has no desktop";

struct DesktopServerOptions {
    std::optional<std::uint16_t> port;    // --port N; else the user's preferred port, else free
    std::filesystem::path preview_cache;  // the only folder /asset/ serves from
};

class DesktopServer {
  public:
    static Result<std::unique_ptr<DesktopServer>> start(
        DesktopServerOptions options, const CommandSurface& surface, Launcher launcher,
        PathServices paths,
        PlatformServices services = unavailable_platform_services(kNoDesktopText, kNoDesktopText));
    DesktopServer(const DesktopServer&) = delete;
    DesktopServer& operator=(const DesktopServer&) = delete;
    ~DesktopServer();

    std::uint16_t port() const { return port_; }
    // http://127.0.0.1:PORT/?token=T
    const std::string& address() const { return address_; }

  private:
    DesktopServer(const CommandSurface& surface, Launcher launcher, PathServices paths,
                  PlatformServices services);
    void on_message(ClientId client, std::optional<std::string_view> text);
    void call(ClientId client, const std::string& text);
    void answer(ClientId client, std::string line);
    void emit(std::string line, std::optional<std::string> replace_key);

    MainLoop loop_;                                 // first: outlives every object that posts to it
    std::unique_ptr<LoopbackServer> server_;        // loop thread only
    std::unique_ptr<const Dispatcher> dispatcher_;  // the surface and the platform operations
    std::unique_ptr<App> app_;
    std::unique_ptr<WorkerPool> calls_ = std::make_unique<WorkerPool>(1);  // the call thread
    std::mutex pending_mutex_;
    // Per job, the newest progress line waiting to cross to the loop thread.
    std::map<std::string, std::string> pending_progress_;
    std::uint16_t port_ = 0;
    std::string address_;
};

}  // namespace reelkit::desktop
