#pragma once
// One window app per user. The first copy holds an flock'd lock file and listens on a Unix
// socket beside it; a later launch finds the lock taken, connects, sends "show" and ends. No
// session bus is needed.
//
// Races handled: the lock may be held while the socket is not listening yet (the first copy
// is between the two steps) — the later launch keeps retrying for a few seconds, taking the
// lock itself if the holder ends meanwhile; a socket file left by a copy that died is removed
// before bind, under the lock.
#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "lib/paths.h"
#include "lib/result.h"
#include "lib/unique_fd.h"

namespace reelkit::desktop {

// $XDG_RUNTIME_DIR/<bundle identifier> when XDG_RUNTIME_DIR is absolute, else the
// application's cache folder.
Result<std::filesystem::path> single_instance_dir(const PathServices& paths);

class SingleInstance {
  public:
    // The running copy was asked to show its window; this launch should end (status 0).
    struct HandedOver {};
    using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

    // Creates `dir` (mode 0700) when missing. Before serve() is called, later launches are
    // accepted by the kernel and wait in the backlog.
    static Result<Claim> claim(const std::filesystem::path& dir);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // Stops listening and removes the socket file (the lock goes with its descriptor).
    ~SingleInstance();

    // Answers later launches on `context`: each "show" runs `on_show` on that context's thread.
    void serve(GMainContext* context, std::function<void()> on_show);

  private:
    SingleInstance(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path)
        : lock_(std::move(lock)),
          listener_(std::move(listener)),
          socket_path_(std::move(socket_path)) {}
    static gboolean on_incoming(gint fd, GIOCondition condition, gpointer self);

    UniqueFd lock_;
    UniqueFd listener_;
    std::filesystem::path socket_path_;
    GSource* source_ = nullptr;
    GMainContext* context_ = nullptr;
    std::shared_ptr<std::function<void()>> on_show_;
};

}  // namespace reelkit::desktop
