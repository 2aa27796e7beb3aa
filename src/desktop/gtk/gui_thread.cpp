#include "desktop/gtk/gui_thread.h"

#include <gtk/gtk.h>

#include "desktop/posted_work.h"

namespace reelkit::desktop::gtk {

bool init_gui() {
    // No argv: GTK must not take the program's own arguments (--automation).
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

void run_gui_loop() {
    gtk_main();
}

void post_to_gui(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_work, hand_over(std::move(work)),
                    drop_posted_work);
}

bool on_gui_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

}  // namespace reelkit::desktop::gtk
