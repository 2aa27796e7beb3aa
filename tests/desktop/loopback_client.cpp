/*
 * Provides a libsoup client for tests that talk to the server on 127.0.0.1. Each client owns a
 * GMainContext that is pushed as the thread default around every operation. Plain requests run
 * synchronously, while the WebSocket connect and reads pump that context until a callback has
 * fired. Incoming socket messages are queued by a signal handler and handed out in order by
 * next(), and call_over_ipc builds a JSON request and reply exchange on top, collecting event
 * messages on the way.
 */
#include "loopback_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace reelkit::test {
namespace {

std::string lower(std::string text) {
    // Header names are lower-cased so tests can look them up in one case.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

SoupMessage* make_message(const ServerAddress& server, const std::string& method,
                          const std::string& path, const Headers& headers) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + path;
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* out = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : headers) {
        soup_message_headers_replace(out, name.c_str(), value.c_str());
    }
    return msg;
}

}  // namespace

std::optional<ServerAddress> parse_address_line(const std::string& line) {
    const std::string head = "reelkit: http://127.0.0.1:";
    const std::string middle = "/?token=";
    if (!line.starts_with(head)) return std::nullopt;
    auto mid = line.find(middle, head.size());
    if (mid == std::string::npos) return std::nullopt;
    ServerAddress address;
    address.port =
        static_cast<std::uint16_t>(std::stoi(line.substr(head.size(), mid - head.size())));
    address.token = line.substr(mid + middle.size());
    return address;
}

// Makes the client's context the thread's default while one operation runs, so that several
// clients can live on one thread.
class ContextScope {
  public:
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    GMainContext* context_;
};

LoopbackClient::LoopbackClient() : context_(g_main_context_new()) {
    ContextScope scope(context_);
    // Created while context_ is the thread default, so the session's I/O is dispatched on it.
    session_ = soup_session_new();
    // Replies as they came over the wire: the tests choose Accept-Encoding themselves and see
    // the bytes the server sent.
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
}

LoopbackClient::~LoopbackClient() {
    {
        ContextScope scope(context_);
        if (socket_) {
            // Disconnecting first keeps on_closed from firing into this object while it is torn
            // down.
            g_signal_handlers_disconnect_by_data(socket_, this);
            if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
                soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            }
            g_object_unref(socket_);
        }
        g_object_unref(session_);
        // Dispatches whatever the close and unrefs left pending before the context is dropped; the
        // scope ends first because popping needs the context alive.
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    g_main_context_unref(context_);
}

void LoopbackClient::pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Iterates without blocking and sleeps 1 ms only when nothing was dispatched, so the
        // deadline is still checked; on time-out it returns quietly with done() still false.
        g_main_context_iteration(context_, FALSE) || (g_usleep(1000), true);
    }
}

HttpReply LoopbackClient::request(const ServerAddress& server, const std::string& method,
                                  const std::string& path, const Headers& headers) {
    ContextScope scope(context_);
    SoupMessage* msg = make_message(server, method, path, headers);
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session_, msg, nullptr, &error);
    HttpReply reply;
    // A transport failure is a non-fatal test failure; the reply is still returned with whatever
    // status the message holds.
    if (error) {
        ADD_FAILURE() << method << " " << path << ": " << error->message;
        g_error_free(error);
    }
    reply.status = soup_message_get_status(msg);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        reply.headers[lower(name)] = value;
    }
    if (body) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        reply.body.assign(data ? data : "", size);
        g_bytes_unref(body);
    }
    g_object_unref(msg);
    return reply;
}

unsigned LoopbackClient::connect(const ServerAddress& server, const Headers& headers,
                                 const std::string& origin) {
    ContextScope scope(context_);
    SoupMessage* msg = make_message(server, "GET", "/ipc", headers);
    struct Outcome {
        bool done = false;
        SoupWebsocketConnection* socket = nullptr;
    } outcome;
    soup_session_websocket_connect_async(
        session_, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            out.socket =
                soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
            out.done = true;
        },
        &outcome);
    // outcome is written by the callback during this pump; the 60-second limit bounds a server
    // that never answers.
    pump_until([&] { return outcome.done; }, std::chrono::seconds(60));
    const unsigned status = soup_message_get_status(msg);
    g_object_unref(msg);
    // Returns 0 only on success; otherwise the HTTP status of the refused handshake, or 1 when no
    // status arrived, so a failure is never 0.
    if (!outcome.socket) return status == 0 ? 1 : status;
    socket_ = outcome.socket;
    // Raises the incoming message size limit to 64 MiB so that larger IPC messages are accepted.
    soup_websocket_connection_set_max_incoming_payload_size(socket_, 64 * 1024 * 1024);
    // Both handlers get this as data, which the destructor uses to disconnect them.
    g_signal_connect(socket_, "message", G_CALLBACK(on_message), this);
    g_signal_connect(socket_, "closed", G_CALLBACK(on_closed), this);
    return 0;
}

void LoopbackClient::on_message(SoupWebsocketConnection*, gint, GBytes* message, gpointer self) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    static_cast<LoopbackClient*>(self)->inbox_.emplace_back(data ? data : "", size);
}

void LoopbackClient::on_closed(SoupWebsocketConnection*, gpointer self) {
    static_cast<LoopbackClient*>(self)->closed_ = true;
}

void LoopbackClient::send(const std::string& text) {
    ContextScope scope(context_);
    // ASSERT_NE returns from this function on failure, so sending before a connection records a
    // fatal failure and sends nothing.
    ASSERT_NE(socket_, nullptr);
    soup_websocket_connection_send_text(socket_, text.c_str());
}

bool LoopbackClient::is_open() const {
    return socket_ && !closed_;
}

std::optional<std::string> LoopbackClient::next(std::chrono::seconds limit) {
    ContextScope scope(context_);
    // Messages queued before a close are still handed out; nothing comes back only when the inbox
    // is empty on close or time-out.
    pump_until([&] { return !inbox_.empty() || closed_; }, limit);
    if (inbox_.empty()) return std::nullopt;
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    return text;
}

nlohmann::json call_over_ipc(LoopbackClient& client, const nlohmann::json& request,
                             std::vector<nlohmann::json>& events) {
    client.send(request.dump());
    for (;;) {
        auto text = client.next(std::chrono::seconds(300));
        if (!text) {
            ADD_FAILURE() << "no answer to " << request;
            return {};
        }
        auto message = nlohmann::json::parse(*text);
        // Event messages are kept in arrival order, replies with another id are dropped, and the
        // loop waits up to 300 s for each message.
        if (message.contains("event")) {
            events.push_back(std::move(message));
        } else if (message["id"] == request["id"]) {
            return message;
        }
    }
}

}  // namespace reelkit::test
