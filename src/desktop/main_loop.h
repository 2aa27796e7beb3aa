#pragma once
// The desktop host's owner thread: one GMainContext, iterated by one thread of its own. Every
// libsoup object is created, used and dropped on that thread; other threads reach it only
// through post().
#include <glib.h>

#include <functional>
#include <thread>

namespace reelkit::desktop {

class MainLoop {
  public:
    // Starts the thread and returns once its loop is running.
    MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    // Quits the loop and joins the thread. Work posted but not yet run is dropped unrun (its
    // closure is destroyed), so whoever posts must not rely on it once the loop is going.
    ~MainLoop();

    // Runs `work` on the loop thread, in posting order. Callable from any thread, the loop
    // thread included (then it runs at once).
    void post(std::function<void()> work);

    // Runs `work` on the loop thread and waits for it to return.
    void run_sync(std::function<void()> work);

    GMainContext* context() const { return context_; }

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace reelkit::desktop
