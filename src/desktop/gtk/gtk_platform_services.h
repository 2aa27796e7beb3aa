#pragma once
// The platform services on GTK. Dialogs belong to the window "main" when there is one; the
// window operations read it through `windows`, or fail in browser mode (no registry).
#include <memory>

#include "desktop/gtk/main_window.h"
#include "desktop/platform_services.h"

namespace reelkit::desktop::gtk {

inline constexpr const char* kNoWindowInBrowserMode = "there is no window in browser mode";

// `windows` may be nullptr (browser mode on a display: dialogs without a window).
PlatformServices gtk_platform_services(std::shared_ptr<WindowRegistry> windows);

}  // namespace reelkit::desktop::gtk
