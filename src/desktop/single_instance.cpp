/*
 * Keeps one running copy per user. claim takes an exclusive flock on instance.lock; the winner
 * also listens on instance.sock. A later launch that finds the lock held sends "show" to that
 * socket, retrying until it is accepted or five seconds pass. serve attaches the listener to a
 * GLib context, and each accepted connection gets its own source owning a Connection, which holds
 * the socket and a shared copy of the show callback. The destructor detaches the listener and
 * removes the socket file.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "lib/identity.h"

namespace reelkit::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kShowMessage = "show\n";
// How long a later launch keeps trying to reach a copy that holds the lock.
constexpr auto kHandOverPatience = 5s;

std::string system_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // sun_path must hold the path and its terminating NUL, so a path as long as sun_path itself is
    // refused.
    if (text.size() >= sizeof address.sun_path) {
        return fail("the single-instance socket path is too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A later launch's message: true once "show" was handed to the running copy.
bool send_show(const sockaddr_un& address) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE, and a short send counts
    // as failure.
    return ::send(fd.get(), kShowMessage.data(), kShowMessage.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(kShowMessage.size());
}

Result<UniqueFd> listen_at(const sockaddr_un& address) {
    // Held under the lock: any socket file here belongs to a copy that has ended.
    ::unlink(address.sun_path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fail(system_text("cannot create the single-instance socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return fail(system_text(std::string("cannot listen on ") + address.sun_path));
    }
    return fd;
}

// One accepted connection: read until the message is complete, then act and close.
struct Connection {
    UniqueFd fd;
    std::string received;
    std::shared_ptr<std::function<void()>> on_show;
};

gboolean on_connection_readable(gint fd, GIOCondition, gpointer data) {
    auto& connection = *static_cast<Connection*>(data);
    char chunk[64];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // The socket is non-blocking, so EAGAIN only means no data yet and the source stays.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) connection.received.append(chunk, static_cast<std::size_t>(n));
    const bool complete = connection.received.find('\n') != std::string::npos;
    // Reading continues while data arrives, no newline has come and fewer than 256 bytes are held.
    // End of stream, an error, a newline or the cap ends it; "sh" then "ow\n" acts on the second
    // read.
    if (n > 0 && !complete && connection.received.size() < 256) return G_SOURCE_CONTINUE;
    // Only a message starting exactly with "show\n" calls on_show; anything else is dropped
    // silently.
    if (connection.received.starts_with(kShowMessage)) (*connection.on_show)();
    return G_SOURCE_REMOVE;  // the destroy-notify closes the connection
}

void drop_connection(gpointer data) {
    delete static_cast<Connection*>(data);
}

}  // namespace

Result<fs::path> single_instance_dir(const PathServices& paths) {
    // A relative XDG_RUNTIME_DIR is ignored in favour of the cache folder.
    if (auto runtime = paths.env("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) {
        return fs::path(*runtime) / identity::kBundleIdentifier;
    }
    return paths.app_cache_dir();
}

Result<SingleInstance::Claim> SingleInstance::claim(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir.parent_path(), error);
    // 0700 keeps a new folder private to the user, while an existing folder is accepted as it is;
    // the parents' creation error above is left to this mkdir to surface.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(system_text("cannot create " + dir.string()));
    }
    auto address = socket_address(dir / "instance.sock");
    if (!address) return fail(address.error());
    UniqueFd lock(::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) return fail(system_text("cannot open " + (dir / "instance.lock").string()));

    const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
    for (;;) {
        // The lock lasts as long as this descriptor, which moves into the SingleInstance.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_at(*address);
            if (!listener) return fail(listener.error());
            return Claim(std::unique_ptr<SingleInstance>(
                new SingleInstance(std::move(lock), std::move(*listener), dir / "instance.sock")));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(system_text("cannot lock " + (dir / "instance.lock").string()));
        }
        // A successful send means the running copy took the message, and this launch answers
        // HandedOver.
        if (send_show(*address)) return Claim(HandedOver{});
        if (std::chrono::steady_clock::now() > deadline) {
            return fail("another copy of reelkit is running but does not answer");
        }
        // Retries every 50 ms cover a copy that holds the lock but is not listening yet.
        std::this_thread::sleep_for(50ms);
    }
}

SingleInstance::~SingleInstance() {
    // Destroyed before the object goes, because the callback holds `this` without a
    // destroy-notify.
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    ::unlink(socket_path_.c_str());
}

void SingleInstance::serve(GMainContext* context, std::function<void()> on_show) {
    on_show_ = std::make_shared<std::function<void()>>(std::move(on_show));
    context_ = context;
    source_ = g_unix_fd_source_new(listener_.get(), G_IO_IN);
    // With no destroy-notify, this SingleInstance must outlive the source, and the destructor
    // ensures that.
    g_source_set_callback(source_, G_SOURCE_FUNC(on_incoming), this, nullptr);
    g_source_attach(source_, context);
}

gboolean SingleInstance::on_incoming(gint, GIOCondition, gpointer data) {
    auto& self = *static_cast<SingleInstance*>(data);
    for (;;) {
        UniqueFd client(
            ::accept4(self.listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) break;  // EAGAIN: nothing more waits
        const int fd = client.get();
        auto connection =
            std::make_unique<Connection>(Connection{std::move(client), {}, self.on_show_});
        GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
        g_source_set_callback(source, G_SOURCE_FUNC(on_connection_readable), connection.release(),
                              drop_connection);
        g_source_attach(source, self.context_);
        // The attached context keeps its own reference, so the source is freed once its callback
        // returns G_SOURCE_REMOVE.
        g_source_unref(source);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace reelkit::desktop
