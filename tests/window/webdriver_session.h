#pragma once
// WebKitWebDriver driving the real reelkit window: the driver starts `reelkit --automation`
// and the session works on the window's own web view, which shows the program's own server.
#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "window_process.h"

namespace reelkit::test {

using json = nlohmann::json;

class WebDriverSession {
  public:
    // Starts the driver with `env` (passed on to reelkit) and opens a session; `error()` is
    // non-empty when either failed.
    WebDriverSession(const std::string& reelkit_binary, const EnvChanges& env);
    // Ends the session (which closes the window) if still open, then stops the driver.
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    const std::string& error() const { return error_; }
    pid_t driver_pid() const { return driver_ ? driver_->pid() : -1; }

    // GET /session/ID/<what>: the "value" of the answer.
    json get(const std::string& what);
    // Runs `script` as an asynchronous script: it ends by calling its last argument.
    json execute_async(const std::string& script, const json& args = json::array());
    // DELETE /session/ID; true when the driver accepted it.
    bool close();

  private:
    std::optional<json> call(const char* method, const std::string& path,
                             const std::optional<json>& body);

    std::unique_ptr<WindowProcess> driver_;
    SoupSession* http_ = nullptr;
    std::string base_;
    std::string session_;
    std::string error_;
};

}  // namespace reelkit::test
