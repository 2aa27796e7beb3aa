// Against a running `reelkit --serve`, as one WebSocket client:
//   requests: get_videos_stats round trips, first one at a time (each waits for its answer),
//             then with 64 in flight; prints the requests per second of each.
//   events:   starts one convert_and_move job and counts the progress events that reach this
//             client until the job's answer; prints the events per second.
//
//   reelkit_serve_bench "reelkit: http://127.0.0.1:PORT/?token=T" requests COUNT VIDEOS_JSON
//   reelkit_serve_bench "reelkit: http://127.0.0.1:PORT/?token=T" events CONFIG_JSON
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Holds state shared by the connect, message and closed callbacks, which receive it through their
// data pointer. The pump loops read it to decide when to stop.
struct Bench {
    GMainContext* context = nullptr;
    SoupWebsocketConnection* socket = nullptr;
    long answers = 0;       // messages received
    long events = 0;        // of them, progress events
    bool answered = false;  // an answer (not an event) arrived
    bool closed = false;
};

// Iterates the private context one blocking step at a time until the condition holds. The closed
// check lets a failed connect or a dropped connection end every wait.
void pump_until(Bench& bench, const auto& done) {
    while (!done() && !bench.closed) g_main_context_iteration(bench.context, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    // Requests mode needs exactly four arguments after the program name, and events mode needs
    // three.
    if (!((mode == "requests" && argc == 5) || (mode == "events" && argc == 4))) {
        std::fprintf(stderr,
                     "usage: %s ADDRESS_LINE requests COUNT VIDEOS_JSON_ARRAY\n"
                     "       %s ADDRESS_LINE events CONFIG_JSON\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string line = argv[1];
    const auto host_at = line.find("127.0.0.1:");
    const auto token_at = line.find("/?token=");
    if (host_at == std::string::npos || token_at == std::string::npos) return 2;
    const std::string port = line.substr(host_at + 10, token_at - host_at - 10);
    const std::string token = line.substr(token_at + 8);
    const std::string origin = "http://127.0.0.1:" + port;

    Bench bench;
    // A fresh context is pushed as the thread default, so the async connect and the socket's
    // signals dispatch on the context that pump_until iterates.
    bench.context = g_main_context_new();
    g_main_context_push_thread_default(bench.context);
    SoupSession* session = soup_session_new();
    SoupMessage* msg = soup_message_new("GET", (origin + "/ipc").c_str());
    // The upgrade request to /ipc carries the token as the cookie reelkit_PORT=TOKEN.
    const std::string cookie = "reelkit_" + port + "=" + token;
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Cookie", cookie.c_str());
    bool connected = false;
    // On success the callback stores the connection. On failure it sets closed, so the pump below
    // returns with socket still null.
    soup_session_websocket_connect_async(
        session, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& b = *static_cast<Bench*>(data);
            b.socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
            if (!b.socket) b.closed = true;
        },
        &bench);
    pump_until(bench, [&] { return bench.socket != nullptr; });
    if (!bench.socket) {
        // Prints the HTTP status of the handshake, which tells why the upgrade was refused.
        std::fprintf(stderr, "cannot connect (HTTP %u)\n", soup_message_get_status(msg));
        return 1;
    }
    connected = true;
    // Raises the incoming size limit to 64 MiB so that large answers are accepted.
    soup_websocket_connection_set_max_incoming_payload_size(bench.socket, 64 * 1024 * 1024);
    g_signal_connect(
        bench.socket, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
            auto& b = *static_cast<Bench*>(data);
            ++b.answers;
            gsize size = 0;
            const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
            // A message that starts with {"event" counts as a progress event, and anything else
            // counts as a command answer. This relies on the server writing the event key first,
            // with no leading whitespace.
            if (std::string_view(text, size).starts_with(R"({"event")")) {
                ++b.events;
            } else {
                b.answered = true;
            }
        }),
        &bench);
    g_signal_connect(bench.socket, "closed",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                         static_cast<Bench*>(data)->closed = true;
                     }),
                     &bench);

    if (mode == "events") {
        // Splices the raw config argument into the request text; it is not checked here.
        const std::string text =
            std::string(R"({"id": 1, "cmd": "convert_and_move", "args": {"config": )") + argv[3] +
            "}}";
        const auto start = std::chrono::steady_clock::now();
        soup_websocket_connection_send_text(bench.socket, text.c_str());
        // Waits for the first message that is not an event, which is the job's answer. Events that
        // arrive meanwhile are counted by the message handler.
        pump_until(bench, [&] { return bench.answered; });
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("events: %ld progress events in %.3f s, %.0f events/s%s\n", bench.events, secs,
                    static_cast<double>(bench.events) / secs,
                    bench.closed ? " (the server cut this client off)" : "");
    } else {
        const long count = std::atol(argv[3]);
        const std::string videos = argv[4];
        // Every request carries the same videos array, and only the id changes.
        auto request = [&](long id) {
            const std::string text = R"({"id": )" + std::to_string(id) +
                                     R"(, "cmd": "get_videos_stats", "args": {"videos": )" +
                                     videos + "}}";
            soup_websocket_connection_send_text(bench.socket, text.c_str());
        };
        auto report = [&](const char* name, auto start) {
            const double secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s: %ld requests in %.3f s, %.0f requests/s\n", name, count, secs,
                        static_cast<double>(count) / secs);
        };

        auto start = std::chrono::steady_clock::now();
        // Sequential phase: each request waits until the answer count reaches i + 1, so exactly
        // one request is outstanding at a time.
        for (long i = 0; i < count; ++i) {
            request(i);
            pump_until(bench, [&] { return bench.answers == i + 1; });
        }
        report("one at a time", start);

        // Resets the count so the pipelined phase measures from zero. Its ids restart at 0 as
        // well.
        bench.answers = 0;
        constexpr long kInFlight = 64;
        start = std::chrono::steady_clock::now();
        long sent = 0;
        // Keeps up to 64 requests unanswered by topping up whenever answers come back, then
        // iterates once to receive more. For example, with count 100 the first 64 go out at once,
        // and after 10 answers 10 more are sent.
        while (bench.answers < count && !bench.closed) {
            while (sent < count && sent - bench.answers < kInFlight) request(sent++);
            g_main_context_iteration(bench.context, TRUE);
        }
        report("64 in flight", start);
    }

    if (connected)
        soup_websocket_connection_close(bench.socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(bench.socket);
    g_object_unref(msg);
    g_object_unref(session);
    // Exits with 1 when a close was seen during the run, even if the measurements were printed.
    return bench.closed ? 1 : 0;
}
