#pragma once
// The application's icons (32x32, 128x128, 128x128@2x) for the window. Looked for in the
// installed share folder beside the executable, then in the source tree the build came from;
// a missing icon leaves the window with the desktop's default.
#include <gtk/gtk.h>

namespace reelkit::desktop::gtk {

// GUI thread only.
void set_application_icons(GtkWindow* window);

}  // namespace reelkit::desktop::gtk
