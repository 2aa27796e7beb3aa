#include "desktop/desktop_server.h"

#include <unistd.h>

#include "desktop/permissions.h"
#include "desktop/platform_operations.h"
#include "desktop/session_token.h"
#include "lib/wire_protocol.h"

namespace reelkit::desktop {

DesktopServer::DesktopServer(const CommandSurface& host_surface, Launcher launcher,
                             PathServices paths, PlatformServices services) {
    // The interface may also call the platform operations, which use the window and dialogs.
    const CommandSurface surface = with_platform_operations(host_surface, std::move(services));
    dispatcher_ = std::make_unique<const Dispatcher>(surface.commands);
    auto emitter = [this](std::string_view name, const json& payload) {
        emit(encode_event(name, payload), progress_replace_key(name, payload));
    };
    app_ = std::make_unique<App>(emitter, std::move(launcher), paths);
    if (surface.install_state) surface.install_state(*app_);
}

// A job's progress that has not crossed to the loop thread yet is replaced by its newer one, so a
// burst of progress costs one crossing, not one per line. The crossing is posted when the first
// of a burst arrives, before anything the job emits later, so order is kept.
void DesktopServer::emit(std::string line, std::optional<std::string> replace_key) {
    if (!replace_key) {
        loop_.post([this, line = std::move(line)] {
            if (server_) server_->broadcast(line);
        });
        return;
    }
    {
        std::lock_guard lock(pending_mutex_);
        auto [it, first] = pending_progress_.insert_or_assign(*replace_key, std::move(line));
        if (!first) return;  // its crossing is already on its way
    }
    loop_.post([this, key = std::move(*replace_key)] {
        std::string newest;
        {
            std::lock_guard lock(pending_mutex_);
            auto it = pending_progress_.find(key);
            newest = std::move(it->second);
            pending_progress_.erase(it);
        }
        if (server_) server_->broadcast(newest, key);
    });
}

Result<std::unique_ptr<DesktopServer>> DesktopServer::start(DesktopServerOptions options,
                                                            const CommandSurface& surface,
                                                            Launcher launcher, PathServices paths,
                                                            PlatformServices services) {
    auto token = make_session_token();
    if (!token) return fail(token.error());
    std::unique_ptr<DesktopServer> self(
        new DesktopServer(surface, std::move(launcher), paths, std::move(services)));
    ServerOptions server_options{
        .port = options.port.value_or(preferred_port(::getuid())),
        .port_required = options.port.has_value(),
        .token = std::move(*token),
        .preview_cache = std::move(options.preview_cache),
    };
    Status started;
    DesktopServer* raw = self.get();
    self->loop_.run_sync([&] {
        auto server =
            LoopbackServer::start(std::move(server_options),
                                  [raw](ClientId client, std::optional<std::string_view> text) {
                                      raw->on_message(client, text);
                                  });
        if (!server) {
            started = fail(server.error());
            return;
        }
        raw->server_ = std::move(*server);
        raw->port_ = raw->server_->port();
        raw->address_ = raw->server_->address();
    });
    if (!started) return fail(started.error());
    return self;
}

DesktopServer::~DesktopServer() {
    loop_.run_sync([this] {
        if (server_) server_->stop();
    });
    calls_.reset();
    app_.reset();
    loop_.run_sync([this] { server_.reset(); });
}

void DesktopServer::answer(ClientId client, std::string line) {
    loop_.post([this, client, line = std::move(line)] {
        if (server_) server_->send_to(client, line);
    });
}

void DesktopServer::on_message(ClientId client, std::optional<std::string_view> text) {
    if (!text) {
        answer(client, encode_answer(nullptr, fail("a request must be a text message")));
        return;
    }
    // Parsing up to 16 MiB and the inline commands' file-system reads stay off the loop thread.
    calls_->submit([this, client, request = std::string(*text)] { call(client, request); });
}

void DesktopServer::call(ClientId client, const std::string& text) {
    auto request = parse_request(text);
    if (!request) {
        answer(client, encode_answer(request.error().id, fail(request.error().text)));
        return;
    }
    Responder respond = [this, client, id = request->id](Result<json> result) {
        answer(client, encode_answer(id, result));
    };
    const std::string name = request->cmd;
    // Events of this call alone go the way of its answer, to this connection, in order.
    EventEmitter to_caller = [this, client](std::string_view event, const json& payload) {
        answer(client, encode_event(event, payload));
    };
    CommandCall call{std::move(request->cmd), std::move(request->args),
                     std::move(request->repeated_key), respond, std::move(to_caller)};
    if (!dispatcher_->dispatch(*app_, std::move(call))) respond(fail(refusal_text(name)));
}

}  // namespace reelkit::desktop
