#pragma once
// The HTTP and WebSocket server on 127.0.0.1. Routes:
//   GET /?token=T       trades this run's token for the access cookie, redirects to /
//   /, /<file>          the compiled-in interface files
//   /asset/<path>       a file of the preview cache folder (percent-encoded absolute path)
//   /ipc                the WebSocket: one protocol message per text message
// Every route passes check_access first; a refusal is a 403 that does nothing.
//
// Thread contract: an object of this class lives on the MainLoop's thread. It is created,
// called and destroyed there only; other threads reach it through MainLoop::post.
#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/access_check.h"
#include "desktop/gobject_ptr.h"
#include "lib/result.h"

namespace reelkit::desktop {

using ClientId = std::uint64_t;

struct ServerOptions {
    // Tried first; when taken (or 0) a free port is taken instead, unless `port_required`.
    std::uint16_t port = 0;
    bool port_required = false;
    std::string token;
    std::filesystem::path preview_cache;
};

// Larger incoming WebSocket messages close the connection; the same bound as a stdio line.
inline constexpr std::uint64_t kMaxIpcMessageBytes = 16 * 1024 * 1024;
// WebSocket connections served at once; later ones are closed at once.
inline constexpr std::size_t kMaxIpcClients = 64;
// Output a client may leave unread before it is disconnected (the jobs go on). Progress events
// waiting for the same client are merged (only a job's newest counts), so a fast job alone never
// fills this.
inline constexpr std::size_t kMaxBacklogMessages = 4096;
inline constexpr std::size_t kMaxBacklogBytes = 16 * 1024 * 1024;

class LoopbackServer {
  public:
    // Called with each message of a connection, on the loop thread; `text` is empty for a
    // binary message.
    using MessageHandler = std::function<void(ClientId, std::optional<std::string_view> text)>;

    static Result<std::unique_ptr<LoopbackServer>> start(ServerOptions options,
                                                         MessageHandler on_message);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    std::uint16_t port() const { return policy_.port; }
    // The address that opens the interface: http://127.0.0.1:PORT/?token=T
    std::string address() const;

    // To one connection; dropped when it has gone.
    void send_to(ClientId client, const std::string& text);
    // To every connection. A message with a `replace_key` (a job's progress) replaces a queued
    // one with the same key that a slow connection has not taken yet.
    void broadcast(const std::string& text, const std::optional<std::string>& replace_key = {});

    // Stops listening and closes every connection.
    void stop();

  private:
    struct Outgoing {
        std::string text;
        std::optional<std::string> replace_key;
    };
    struct Client {
        GObjectPtr<SoupWebsocketConnection> connection;
        // Messages held back while the socket does not take more, oldest first, and the watch
        // that hands them over once it does.
        std::deque<Outgoing> backlog;
        std::size_t backlog_bytes = 0;
        GSourcePtr writable_watch;
    };

    explicit LoopbackServer(ServerOptions options, MessageHandler on_message);
    Status listen(std::uint16_t port, bool required);

    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                           gpointer self);
    static void on_websocket(SoupServer*, SoupServerMessage*, const char*,
                             SoupWebsocketConnection* connection, gpointer self);
    static void on_ws_message(SoupWebsocketConnection* connection, gint type, GBytes* message,
                              gpointer self);
    static void on_ws_closed(SoupWebsocketConnection* connection, gpointer self);

    void serve_asset(SoupServerMessage* msg, std::string_view encoded_path);
    void serve_embedded(SoupServerMessage* msg, std::string_view path);
    void send(ClientId id, Client& client, const std::string& text,
              const std::optional<std::string>& replace_key);
    bool hold_back(Client& client, const std::string& text,
                   const std::optional<std::string>& replace_key);
    void watch_writable(Client& client);
    static gboolean on_writable(GObject* stream, gpointer self);
    void drop(ClientId id);
    std::optional<ClientId> find(SoupWebsocketConnection* connection) const;

    AccessPolicy policy_;
    std::filesystem::path preview_cache_;
    MessageHandler on_message_;
    GObjectPtr<SoupServer> server_;
    std::map<ClientId, Client> clients_;
    ClientId next_client_ = 1;
};

}  // namespace reelkit::desktop
