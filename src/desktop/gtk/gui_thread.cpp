#include "desktop/gtk/gui_thread.h"

#include <gtk/gtk.h>

namespace reelkit::desktop::gtk {
namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) {
    delete static_cast<Work*>(data);
}

}  // namespace

bool init_gui() {
    // No argv: GTK must not take the program's own arguments (--automation).
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

void run_gui_loop() {
    gtk_main();
}

void post_to_gui(std::function<void()> work) {
    auto owned = std::make_unique<Work>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, owned.release(), drop_work);
}

bool on_gui_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

}  // namespace reelkit::desktop::gtk
