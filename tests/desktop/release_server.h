#pragma once
// A release server on loopback for the updater's tests (libsoup, on a thread of its own): each
// path answers a fixed response, or raw bytes written straight to the connection for answers a
// well-behaved server never gives (a body cut short, more bytes than announced).
#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/main_loop.h"

namespace reelkit::test {

struct CannedResponse {
    unsigned status = 200;
    std::string body;
    std::string location;            // for redirects
    std::optional<std::string> raw;  // when set: the whole answer, status line included

    static CannedResponse ok(std::string body) { return {200, std::move(body), "", {}}; }
    static CannedResponse status_only(unsigned status) { return {status, "", "", {}}; }
    static CannedResponse redirect(unsigned status, std::string location) {
        return {status, "", std::move(location), {}};
    }
    static CannedResponse raw_bytes(std::string bytes) { return {200, "", "", std::move(bytes)}; }
};

class ReleaseServer {
  public:
    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    std::string url(const std::string& path) const;
    void serve(const std::string& path, CannedResponse response);
    int requests(const std::string& path) const;

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer self);

    desktop::MainLoop loop_;
    SoupServer* server_ = nullptr;  // loop thread only
    unsigned port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, CannedResponse> routes_;
    std::map<std::string, int> counts_;
};

}  // namespace reelkit::test
