/*
 * Runs a libsoup HTTP server on loopback and answers each request path with a canned response that
 * the test has registered. The constructor and destructor do all their soup_server work inside
 * loop_.run_sync, and libsoup calls handle for every request. The test thread writes routes_ and
 * reads counts_ through serve and requests, while handle reads routes_ and bumps counts_, so every
 * access to the two maps holds mutex_. A request for a path with no route still counts and gets a
 * 404.
 */
#include "release_server.h"

#include <stdexcept>

namespace reelkit::test {

ReleaseServer::ReleaseServer() {
    loop_.run_sync([this] {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, &ReleaseServer::handle, this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free port, and IPv4 only matches url(), which always
        // builds 127.0.0.1. On failure port_ stays 0, and the check after run_sync turns that into
        // an exception.
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    });
    // The check runs after run_sync has returned, so the exception is thrown on the constructing
    // thread rather than inside the loop.
    if (port_ == 0) throw std::runtime_error("the release server cannot listen");
}

ReleaseServer::~ReleaseServer() {
    loop_.run_sync([this] {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    });
}

std::string ReleaseServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ReleaseServer::serve(const std::string& path, CannedResponse response) {
    std::lock_guard lock(mutex_);
    // Serving the same path again replaces the earlier response, and its request count is kept.
    routes_[path] = std::move(response);
}

int ReleaseServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    // find rather than operator[] keeps a query from adding a zero entry.
    return it == counts_.end() ? 0 : it->second;
}

void ReleaseServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                           gpointer self_ptr) {
    auto& self = *static_cast<ReleaseServer*>(self_ptr);
    CannedResponse response = CannedResponse::status_only(404);
    {
        std::lock_guard lock(self.mutex_);
        ++self.counts_[path];
        // The response is copied while the lock is held, so the reply below is written without
        // holding mutex_.
        if (auto it = self.routes_.find(path); it != self.routes_.end()) response = it->second;
    }
    if (response.raw) {
        // Stealing the connection stops libsoup from writing its own status line and headers, so
        // the client gets exactly these bytes, including a body shorter or longer than its
        // announced length, and then the connection closes.
        GIOStream* stream = soup_server_message_steal_connection(message);
        GOutputStream* out = g_io_stream_get_output_stream(stream);
        g_output_stream_write_all(out, response.raw->data(), response.raw->size(), nullptr, nullptr,
                                  nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        return;
    }
    soup_server_message_set_status(message, response.status, nullptr);
    if (!response.location.empty()) {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location",
                                     response.location.c_str());
    }
    // Responses with status 204 or 304 get no body.
    if (response.status != 204 && response.status != 304) {
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                         response.body.data(), response.body.size());
    }
}

}  // namespace reelkit::test
