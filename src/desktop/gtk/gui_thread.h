#pragma once
// The one crossing point to the GUI thread: the process's main thread, which runs gtk_main()
// on GLib's default main context. GTK and WebKitGTK objects are touched only there.
#include <functional>
#include <future>
#include <memory>

#include "lib/result.h"

namespace reelkit::desktop::gtk {

// Initialises GTK on the calling thread, which becomes the GUI thread. False when there is no
// display to open.
bool init_gui();
// Runs the GUI thread's loop until gtk_main_quit().
void run_gui_loop();

// Runs `work` on the GUI thread, in posting order. Callable from any thread. Work still queued
// when the process ends is dropped unrun (its closure is freed).
void post_to_gui(std::function<void()> work);

// True on the GUI thread while its loop runs.
bool on_gui_thread();

// Starts `start` on the GUI thread and blocks until it hands over an answer through the
// callback it is given (at once, or later from a signal handler). For worker threads only: on
// the GUI thread it would wait for itself, so it fails there.
template <class T>
Result<T> call_on_gui(std::function<void(std::function<void(Result<T>)>)> start) {
    if (on_gui_thread()) return fail("a platform service was called on the GUI thread");
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto answered = answer->get_future();
    post_to_gui([answer, start = std::move(start)] {
        // A dialog may answer only once; a second call is ignored.
        auto once = std::make_shared<bool>(false);
        start([answer, once](Result<T> result) {
            if (std::exchange(*once, true)) return;
            answer->set_value(std::move(result));
        });
    });
    try {
        return answered.get();
    } catch (const std::future_error&) {
        // The work was dropped unrun or its answer callback was freed unanswered.
        return fail("the window is closing");
    }
}

}  // namespace reelkit::desktop::gtk
