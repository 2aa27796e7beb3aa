#include "desktop/main_loop.h"

#include <future>
#include <memory>

#include "desktop/posted_work.h"

namespace reelkit::desktop {

MainLoop::MainLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    // A quit sent before g_main_loop_run starts would be lost; this returns once it runs.
    run_sync([] {});
}

MainLoop::~MainLoop() {
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void MainLoop::post(std::function<void()> work) {
    // Sources of one priority are dispatched in the order they were attached: posts keep
    // their order.
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_posted_work,
                               hand_over(std::move(work)), drop_posted_work);
}

void MainLoop::run_sync(std::function<void()> work) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&work, &done] {
        work();
        done.set_value();
    });
    finished.wait();
}

}  // namespace reelkit::desktop
