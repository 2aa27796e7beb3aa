#pragma once
// Native dialogs: GtkFileChooserNative for open, GtkMessageDialog for message, ask and confirm.
// Each runs on the GUI thread without a nested loop and answers from its response; the calling
// worker waits.
#include <gtk/gtk.h>

#include <functional>

#include "desktop/platform_services.h"

namespace reelkit::desktop::gtk {

// `parent` is asked on the GUI thread for the window the dialogs belong to (nullptr: none,
// as in browser mode).
Dialogs gtk_dialogs(std::function<GtkWindow*()> parent);

}  // namespace reelkit::desktop::gtk
