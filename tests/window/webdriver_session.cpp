/*
 * Drives WebKitWebDriver over HTTP with libsoup. The constructor starts the driver on a free
 * loopback port, polls /status until it answers, opens a session that launches the reelkit binary
 * with --automation, and sets the script timeout. Every request goes through call, which keeps
 * only the "value" of a 200 answer. get and execute_async build on call, close ends the session,
 * and the destructor closes the session before the driver process is torn down.
 */
#include "webdriver_session.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/unique_fd.h"
#include "test_support.h"

namespace reelkit::test {
namespace {

using namespace std::chrono_literals;

// A port nobody listens on right now, for the driver.
int free_port() {
    // Binding to port 0 lets the kernel choose a port, getsockname reads it back, and the socket
    // closes on return so that the driver can bind the same number.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // 0 signals failure, and the caller passes it on unchanged.
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace

WebDriverSession::WebDriverSession(const std::string& reelkit_binary, const EnvChanges& env) {
    if (which("WebKitWebDriver").empty()) {
        error_ = "WebKitWebDriver is not installed (apt-get install webkit2gtk-driver)";
        return;
    }
    const int port = free_port();
    driver_ = std::make_unique<WindowProcess>(
        "WebKitWebDriver", std::vector<std::string>{"--port=" + std::to_string(port)}, env);
    base_ = "http://127.0.0.1:" + std::to_string(port);
    // Generous: the first session also builds the GStreamer registry.
    http_ = soup_session_new_with_options("timeout", 300, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + 30s;  // hang guard
    // call fails with no answer until the driver listens, so this loop polls every 50 ms up to the
    // 30 s deadline.
    while (!call("GET", "/status", std::nullopt)) {
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "WebKitWebDriver did not answer on port " + std::to_string(port);
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    // The driver starts the reelkit binary itself, with --automation, as the browser of the
    // session.
    const json capabilities = {{"capabilities",
                                {{"alwaysMatch",
                                  {{"webkitgtk:browserOptions",
                                    {{"binary", reelkit_binary}, {"args", {"--automation"}}}}}}}}};
    auto answer = call("POST", "/session", capabilities);
    if (!answer || !answer->contains("sessionId")) {
        error_ = "no session: " + (answer ? answer->dump() : std::string("no answer"));
        return;
    }
    session_ = (*answer)["sessionId"].get<std::string>();
    // Scripts may wait for media; the limit is only a hang guard.
    call("POST", "/session/" + session_ + "/timeouts", json{{"script", 120000}});
}

WebDriverSession::~WebDriverSession() {
    // The DELETE must go out while http_ is still alive; driver_ is declared first, so it is
    // destroyed after the body and the driver is stopped last.
    close();
    if (http_) g_object_unref(http_);
}

std::optional<json> WebDriverSession::call(const char* method, const std::string& path,
                                           const std::optional<json>& body) {
    SoupMessage* message = soup_message_new(method, (base_ + path).c_str());
    if (!message) return std::nullopt;
    if (body) {
        const std::string text = body->dump();
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        // The JSON text is wrapped in GBytes (g_bytes_new copies it), so the local string and the
        // reference dropped next do not have to outlive the request.
        soup_message_set_request_body_from_bytes(message, "application/json", bytes);
        g_bytes_unref(bytes);
    }
    GBytes* reply = soup_session_send_and_read(http_, message, nullptr, nullptr);
    // The status is read before the message is released.
    const unsigned status = soup_message_get_status(message);
    g_object_unref(message);
    if (!reply) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
    json parsed = json::parse(std::string(data, size), nullptr, false);
    g_bytes_unref(reply);
    // A WebDriver error reply is non-200, so it becomes nullopt just like a transport failure or a
    // body that is not JSON.
    if (status != 200 || parsed.is_discarded() || !parsed.contains("value")) return std::nullopt;
    return parsed["value"];
}

json WebDriverSession::get(const std::string& what) {
    // Any failure comes back as JSON null.
    return call("GET", "/session/" + session_ + "/" + what, std::nullopt).value_or(json());
}

json WebDriverSession::execute_async(const std::string& script, const json& args) {
    return call("POST", "/session/" + session_ + "/execute/async",
                json{{"script", script}, {"args", args}})
        .value_or(json("no answer from the driver"));
}

bool WebDriverSession::close() {
    if (session_.empty()) return false;
    const bool closed = call("DELETE", "/session/" + session_, std::nullopt).has_value();
    // The id is cleared even when the DELETE failed, so a later close, including the destructor's,
    // returns false without sending again.
    session_.clear();
    return closed;
}

}  // namespace reelkit::test
