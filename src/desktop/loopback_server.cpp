#include "desktop/loopback_server.h"

#include <algorithm>

#include "desktop/accept_encoding.h"
#include "desktop/asset_files.h"
#include "desktop/brotli_decode.h"
#include "desktop/byte_range.h"
#include "desktop/embedded_files.h"

namespace reelkit::desktop {
namespace {

// The view points into the message's header storage, so it is valid only while those headers stay
// unchanged.
std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// SOUP_MEMORY_COPY lets `text` be a temporary or a literal.
void respond_text(SoupServerMessage* msg, guint status, std::string_view text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                     text.data(), text.size());
}

// A connection that is already closing or closed is left alone, so this can be called more than
// once.
void close_if_open(SoupWebsocketConnection* connection, SoupWebsocketCloseCode code,
                   const char* reason) {
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(connection, code, reason);
    }
}

void refuse(SoupServerMessage* msg) {
    respond_text(msg, SOUP_STATUS_FORBIDDEN, "Forbidden\n");
}

// Compared by pointer: libsoup gives method names as interned strings, the same pointers as the
// SOUP_METHOD constants.
bool is_get_or_head(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    return method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD;
}

// A request with no Accept-Encoding header gets no Brotli.
bool accepts_brotli(SoupServerMessage* msg) {
    auto accepted = header(soup_server_message_get_request_headers(msg), "Accept-Encoding");
    return accepted && accepts_encoding(*accepted, "br");
}

}  // namespace

// The policy's port starts at 0; listen fills in the port actually bound.
LoopbackServer::LoopbackServer(ServerOptions options, MessageHandler on_message)
    : policy_{0, std::move(options.token)},
      preview_cache_(std::move(options.preview_cache)),
      on_message_(std::move(on_message)) {}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(ServerOptions options,
                                                              MessageHandler on_message) {
    // Read before `options` is moved into the constructor.
    const std::uint16_t port = options.port;
    const bool required = options.port_required;
    std::unique_ptr<LoopbackServer> server(
        new LoopbackServer(std::move(options), std::move(on_message)));
    // Raw paths: the routes see the path as sent, and the asset route decodes it itself.
    server->server_.reset(SOUP_SERVER(
        g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, "server-header", "reelkit", nullptr)));
    SoupServer* soup = server->server_.get();
    // Loopback traffic gains nothing from compression, and inflating is a way to make a small
    // message large.
    soup_server_remove_websocket_extension(soup, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
    // One handler checks access first on every path (libsoup keeps one entry per path, so /ipc
    // names it again); on /ipc it leaves the status unset when access is granted, and libsoup
    // then runs the WebSocket handshake. The WebSocket handler has no origin of its own, as
    // libsoup would then accept any: the access check compares it.
    soup_server_add_handler(soup, nullptr, on_request, server.get(), nullptr);
    soup_server_add_handler(soup, "/ipc", on_request, server.get(), nullptr);
    soup_server_add_websocket_handler(soup, "/ipc", nullptr, nullptr, on_websocket, server.get(),
                                      nullptr);
    // On failure the unique_ptr destroys the server, which runs stop.
    if (auto ok = server->listen(port, required); !ok) return fail(ok.error());
    return server;
}

// Tries the requested port first. A nonzero port that is not required falls back to 0, so that the
// system picks a free one.
Status LoopbackServer::listen(std::uint16_t port, bool required) {
    auto try_port = [&](std::uint16_t candidate) -> Status {
        GError* raw = nullptr;
        if (!soup_server_listen_local(server_.get(), candidate, SOUP_SERVER_LISTEN_IPV4_ONLY,
                                      &raw)) {
            GErrorPtr error(raw);
            return fail(error->message);
        }
        return {};
    };
    auto listening = try_port(port);
    // Example: with 8080 busy and required false, the server listens on a port the system picks.
    // With port 0, or with required true, the first error is reported.
    if (!listening && !required && port != 0) listening = try_port(0);
    if (!listening) {
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                    listening.error());
    }
    // The bound port is read back from the server's URIs, which matters when 0 was asked for;
    // address() and the access check both use it.
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris)
        policy_.port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return {};
}

LoopbackServer::~LoopbackServer() {
    stop();
}

std::string LoopbackServer::address() const {
    return "http://127.0.0.1:" + std::to_string(policy_.port) + "/?token=" + policy_.token;
}

// The handler is cleared first, so no message is delivered during shutdown and on_websocket
// refuses new clients from then on.
void LoopbackServer::stop() {
    on_message_ = nullptr;
    if (server_) soup_server_disconnect(server_.get());
    // Loops on begin() because drop erases the entry. drop also removes this server's handlers, so
    // a later closed signal finds nothing.
    while (!clients_.empty()) {
        auto id = clients_.begin()->first;
        close_if_open(clients_.begin()->second.connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY,
                      "reelkit stops");
        drop(id);
    }
}

void LoopbackServer::on_request(SoupServer*, SoupServerMessage* msg, const char* path,
                                GHashTable* query, gpointer self_data) {
    auto& self = *static_cast<LoopbackServer*>(self_data);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const std::string_view route(path);
    // websocket_upgrade follows from the path alone; check_access decides what /ipc requires.
    AccessRequest request{
        .method = soup_server_message_get_method(msg),
        .path = route,
        .host = header(headers, "Host"),
        .cookie_header = header(headers, "Cookie"),
        .query_token = std::nullopt,
        .origin = header(headers, "Origin"),
        .websocket_upgrade = route == "/ipc",
    };
    // query is null when the URL has no query string.
    if (query) {
        if (auto* token = static_cast<const char*>(g_hash_table_lookup(query, "token"))) {
            request.query_token = token;
        }
    }
    switch (check_access(self.policy_, request)) {
        case AccessDecision::Refuse:
            refuse(msg);
            return;
        // A 303 redirect to / sets the cookie, so the token leaves the address bar and later
        // requests authenticate by cookie. no-store keeps the redirect out of caches.
        case AccessDecision::GrantCookie: {
            SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
            soup_message_headers_append(out, "Set-Cookie",
                                        grant_cookie_header(self.policy_).c_str());
            soup_message_headers_replace(out, "Cache-Control", "no-store");
            soup_server_message_set_redirect(msg, SOUP_STATUS_SEE_OTHER, "/");
            return;
        }
        case AccessDecision::Allow:
            break;
    }
    // Leaving the status unset lets libsoup continue with the handshake and then call
    // on_websocket.
    if (route == "/ipc") return;  // the WebSocket handshake follows
    if (!is_get_or_head(msg)) {
        respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed\n");
        return;
    }
    // Example: /asset/a%20b.mp4 hands a%20b.mp4, still encoded, to serve_asset.
    constexpr std::string_view kAssetPrefix = "/asset/";
    if (route.starts_with(kAssetPrefix)) {
        self.serve_asset(msg, route.substr(kAssetPrefix.size()));
    } else {
        self.serve_embedded(msg, route);
    }
}

// Every file that is found gets the content security policy, nosniff and a cache policy that
// depends on its kind.
void LoopbackServer::serve_embedded(SoupServerMessage* msg, std::string_view path) {
    const EmbeddedFile* file = find_embedded_file(path);
    if (!file) {
        respond_text(msg, SOUP_STATUS_NOT_FOUND, "Not found\n");
        return;
    }
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(out, "Content-Security-Policy",
                                 content_security_policy(policy_.port, analytics_origin()).c_str());
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    // Immutable files may be cached for a year (31536000 seconds); all others are revalidated on
    // each use.
    soup_message_headers_replace(
        out, "Cache-Control",
        file->cache == CachePolicy::Immutable ? "public, max-age=31536000, immutable" : "no-cache");
    std::string_view body = file->bytes;
    std::string inflated;
    if (file->brotli) {
        // Vary is set in both branches, so a cache keeps the compressed and plain responses apart.
        soup_message_headers_replace(out, "Vary", "Accept-Encoding");
        if (accepts_brotli(msg)) {
            soup_message_headers_replace(out, "Content-Encoding", "br");
        } else {
            // Few clients lack Brotli and the files are small: inflated per request, not kept.
            auto plain = brotli_decompress(file->bytes);
            if (!plain) {
                respond_text(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Cannot read the file\n");
                return;
            }
            inflated = std::move(*plain);
            body = inflated;
        }
    }
    // STATIC is used only when the body is the embedded bytes themselves. An inflated body lives
    // in a local string that ends with this call, so it is copied.
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, file->content_type.data(),
                                     inflated.empty() ? SOUP_MEMORY_STATIC : SOUP_MEMORY_COPY,
                                     body.data(), body.size());
}

// A refused path answers 403 and any other failure 404.
void LoopbackServer::serve_asset(SoupServerMessage* msg, std::string_view encoded_path) {
    auto asset = open_cached_asset(preview_cache_, encoded_path);
    if (!asset) {
        if (asset.error() == AssetRefusal::Forbidden) {
            refuse(msg);
        } else {
            respond_text(msg, SOUP_STATUS_NOT_FOUND, "Not found\n");
        }
        return;
    }
    GError* raw = nullptr;
    // Maps the file read-only from the descriptor the cache opened; if the mapping fails the
    // answer is 500.
    GMappedFilePtr mapped(g_mapped_file_new_from_fd(asset->fd.get(), FALSE, &raw));
    if (!mapped) {
        GErrorPtr error(raw);
        respond_text(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Cannot read the file\n");
        return;
    }
    GBytesPtr all(g_mapped_file_get_bytes(mapped.get()));
    const auto size = static_cast<goffset>(g_bytes_get_size(all.get()));

    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(out, "Accept-Ranges", "bytes");
    soup_message_headers_replace(out, "Cache-Control", "no-cache");
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    soup_message_headers_set_content_type(out, "video/mp4", nullptr);

    guint status = SOUP_STATUS_OK;
    // The body starts as the whole file and is narrowed only for a satisfiable range.
    GBytesPtr body(g_bytes_ref(all.get()));
    if (auto range = header(in, "Range")) {
        // Example: for a 1000-byte file, bytes=100-199 gives first 100 and last 199, a 100-byte
        // slice, Content-Range bytes 100-199/1000 and status 206.
        const auto answer = resolve_range(*range, static_cast<std::uint64_t>(size));
        // Answered here: libsoup must not apply the range a second time.
        soup_message_headers_remove(in, "Range");
        if (std::holds_alternative<Unsatisfiable>(answer)) {
            const std::string unsatisfied = "bytes */" + std::to_string(size);
            soup_message_headers_replace(out, "Content-Range", unsatisfied.c_str());
            respond_text(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE,
                         "Range not satisfiable\n");
            return;
        }
        // Any answer that is neither unsatisfiable nor a span keeps the whole file with status
        // 200.
        if (const auto* span = std::get_if<ByteSpan>(&answer)) {
            body.reset(
                g_bytes_new_from_bytes(all.get(), span->first, span->last - span->first + 1));
            soup_message_headers_set_content_range(out, static_cast<goffset>(span->first),
                                                   static_cast<goffset>(span->last), size);
            status = SOUP_STATUS_PARTIAL_CONTENT;
        }
    }
    soup_server_message_set_status(msg, status, nullptr);
    // The slice and the whole both reference the mapped bytes, so the file stays mapped until
    // libsoup has finished with the body.
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body.get());
}

// Runs after a completed handshake. A connection beyond kMaxIpcClients, or one arriving after
// stop, is closed at once and never stored.
void LoopbackServer::on_websocket(SoupServer*, SoupServerMessage*, const char*,
                                  SoupWebsocketConnection* connection, gpointer self_data) {
    auto& self = *static_cast<LoopbackServer*>(self_data);
    if (self.clients_.size() >= kMaxIpcClients || !self.on_message_) {
        close_if_open(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "too many connections");
        return;
    }
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxIpcMessageBytes);
    // Pings keep a half-open connection from lingering as a client forever.
    soup_websocket_connection_set_keepalive_interval(connection, 30);
    // The handlers take the server as user data; drop disconnects them by that same data.
    g_signal_connect(connection, "message", G_CALLBACK(on_ws_message), &self);
    g_signal_connect(connection, "closed", G_CALLBACK(on_ws_closed), &self);
    // The extra reference keeps the connection alive after this handler returns; the Client's
    // pointer owns it from here on.
    g_object_ref(connection);
    Client client;
    client.connection.reset(connection);
    // Ids only increase, so a dropped client's id is never given to a later one.
    self.clients_.emplace(self.next_client_++, std::move(client));
}

// Frames from unknown or dropped connections, and any frame after stop, are discarded.
void LoopbackServer::on_ws_message(SoupWebsocketConnection* connection, gint type, GBytes* message,
                                   gpointer self_data) {
    auto& self = *static_cast<LoopbackServer*>(self_data);
    auto id = self.find(connection);
    if (!id || !self.on_message_) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    // Binary frames reach the handler as nullopt, so it can answer or reject them without reading
    // bytes.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        self.on_message_(*id, std::nullopt);
        return;
    }
    // An empty message may carry null data; an empty view is passed in its place. The view is
    // valid only during the call.
    self.on_message_(*id, std::string_view(data ? data : "", size));
}

void LoopbackServer::on_ws_closed(SoupWebsocketConnection* connection, gpointer self_data) {
    auto& self = *static_cast<LoopbackServer*>(self_data);
    if (auto id = self.find(connection)) self.drop(*id);
}

// A linear search, since clients_ is keyed by id rather than by connection; kMaxIpcClients bounds
// its length.
std::optional<ClientId> LoopbackServer::find(SoupWebsocketConnection* connection) const {
    for (const auto& [id, client] : clients_) {
        if (client.connection.get() == connection) return id;
    }
    return std::nullopt;
}

// Handlers are disconnected before erasing, so a later signal from the connection does not reach
// this server. Erasing releases the connection reference and the rest of the Client.
void LoopbackServer::drop(ClientId id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    g_signal_handlers_disconnect_by_data(it->second.connection.get(), this);
    clients_.erase(it);
}

namespace {

GOutputStream* output_of(SoupWebsocketConnection* connection) {
    return g_io_stream_get_output_stream(soup_websocket_connection_get_io_stream(connection));
}

// A stream that cannot be polled counts as writable, so messages for it go straight to libsoup.
bool is_writable(GOutputStream* stream) {
    return !G_IS_POLLABLE_OUTPUT_STREAM(stream) ||
           g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(stream));
}

}  // namespace

// libsoup queues what it is handed without bound. So while a client's socket does not take
// more, messages wait here instead, where a job's newer progress replaces its older one; a
// client that lets the rest grow too far is cut off, so a job never waits for, nor fills memory
// with, a reader that stopped.
void LoopbackServer::send(ClientId id, Client& client, const std::string& text,
                          const std::optional<std::string>& replace_key) {
    // Text for a connection that is not open is dropped silently.
    if (soup_websocket_connection_get_state(client.connection.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
        return;
    }
    // Sent directly only when nothing is waiting, so messages keep their order.
    if (client.backlog.empty() && is_writable(output_of(client.connection.get()))) {
        soup_websocket_connection_send_text(client.connection.get(), text.c_str());
        return;
    }
    // Over either limit, the client is closed with a policy-violation code and forgotten.
    if (!hold_back(client, text, replace_key)) {
        close_if_open(client.connection.get(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                      "the client reads too slowly");
        drop(id);
        return;
    }
    watch_writable(client);
}

// A keyed message overwrites the waiting entry with the same key in place, keeping its position,
// and counts as accepted. Example: replacing 40 bytes with 60 raises backlog_bytes by 20.
bool LoopbackServer::hold_back(Client& client, const std::string& text,
                               const std::optional<std::string>& replace_key) {
    if (replace_key) {
        for (auto& waiting : client.backlog) {
            if (waiting.replace_key == replace_key) {
                client.backlog_bytes = client.backlog_bytes - waiting.text.size() + text.size();
                waiting.text = text;
                return true;
            }
        }
    }
    client.backlog.push_back({text, replace_key});
    client.backlog_bytes += text.size();
    // The message is appended before the check, so a backlog of exactly kMaxBacklogMessages
    // entries passes and one more fails.
    return client.backlog.size() <= kMaxBacklogMessages && client.backlog_bytes <= kMaxBacklogBytes;
}

// Keeps at most one watch per client. A stream that cannot be polled gets no watch.
void LoopbackServer::watch_writable(Client& client) {
    if (client.writable_watch) return;
    GOutputStream* stream = output_of(client.connection.get());
    if (!G_IS_POLLABLE_OUTPUT_STREAM(stream)) return;
    GSource* source =
        g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(stream), nullptr);
    // The callback receives the server, not the client; on_writable finds the client by the source
    // that fired.
    g_source_set_callback(source, G_SOURCE_FUNC(+on_writable), this, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());
    client.writable_watch.reset(source);
}

// Hands held-back messages to libsoup while the socket takes them; the watch ends once the
// backlog is empty.
gboolean LoopbackServer::on_writable(GObject*, gpointer self_data) {
    auto& self = *static_cast<LoopbackServer*>(self_data);
    // The firing source is what tells which client's watch this is.
    GSource* current = g_main_current_source();
    for (auto& [id, client] : self.clients_) {
        if (client.writable_watch.get() != current) continue;
        SoupWebsocketConnection* connection = client.connection.get();
        GOutputStream* stream = output_of(connection);
        while (!client.backlog.empty() && is_writable(stream)) {
            Outgoing next = std::move(client.backlog.front());
            client.backlog.pop_front();
            client.backlog_bytes -= next.text.size();
            soup_websocket_connection_send_text(connection, next.text.c_str());
        }
        // The socket is still full, so the watch stays and fires again when it can take more.
        if (!client.backlog.empty()) return G_SOURCE_CONTINUE;
        // Dropped through the pointer's deleter: release first so it is not destroyed twice.
        g_source_unref(client.writable_watch.release());
        return G_SOURCE_REMOVE;
    }
    // A source that no remaining client owns removes itself.
    return G_SOURCE_REMOVE;
}

// Ids that are not in clients_, such as a client already dropped, are ignored.
void LoopbackServer::send_to(ClientId client, const std::string& text) {
    auto it = clients_.find(client);
    if (it != clients_.end()) send(client, it->second, text, std::nullopt);
}

// Ids are copied first because send can drop a client and erase it mid-loop; each id is then
// looked up again.
void LoopbackServer::broadcast(const std::string& text,
                               const std::optional<std::string>& replace_key) {
    std::vector<ClientId> ids;
    for (const auto& entry : clients_) ids.push_back(entry.first);
    for (ClientId id : ids) {
        auto it = clients_.find(id);
        if (it != clients_.end()) send(id, it->second, text, replace_key);
    }
}

}  // namespace reelkit::desktop
