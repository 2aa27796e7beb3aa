#pragma once
// A real HTTP and WebSocket client (libsoup) for the loopback server's tests. It runs on the
// test's thread: waits pump its own main context until the awaited thing has happened, with
// a generous limit only as a guard against hanging.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelkit::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool has(const std::string& name) const { return headers.contains(name); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Where a server is and how to pass its access check.
struct ServerAddress {
    std::uint16_t port = 0;
    std::string token;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string cookie() const { return "reelkit_" + std::to_string(port) + "=" + token; }
    // The headers of a request that passes the check.
    Headers admitted() const { return {{"Cookie", cookie()}}; }
};

// Reads "reelkit: http://127.0.0.1:PORT/?token=T".
std::optional<ServerAddress> parse_address_line(const std::string& line);

class LoopbackClient {
  public:
    LoopbackClient();
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // `path` may carry a query; redirects are not followed.
    HttpReply request(const ServerAddress& server, const std::string& method,
                      const std::string& path, const Headers& headers = {});

    // Opens /ipc; the status of a refused handshake (0 once open).
    unsigned connect(const ServerAddress& server, const Headers& headers,
                     const std::string& origin);
    void send(const std::string& text);
    // Next text message; nullopt when the connection closed or after `limit`.
    std::optional<std::string> next(std::chrono::seconds limit = std::chrono::seconds(120));
    bool is_open() const;

  private:
    void pump_until(const std::function<bool()>& done, std::chrono::seconds limit);
    static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self);
    static void on_closed(SoupWebsocketConnection*, gpointer self);

    GMainContext* context_;
    SoupSession* session_;
    SoupWebsocketConnection* socket_ = nullptr;
    std::deque<std::string> inbox_;
    bool closed_ = false;
};

// Sends `request` over the open /ipc and reads until the answer with its id; events seen on the
// way are appended to `events`. A missing answer is a test failure (and a null answer).
nlohmann::json call_over_ipc(LoopbackClient& client, const nlohmann::json& request,
                             std::vector<nlohmann::json>& events);

}  // namespace reelkit::test
