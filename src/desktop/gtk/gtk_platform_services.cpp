/*
 * Builds the GTK platform services. Dialogs take their parent from the registry's main window.
 * Window operations run on the GUI thread through call_on_gui and fail while no window is open.
 * Without a registry only the dialogs work, and the window operations come from the unavailable
 * set with the browser-mode reason.
 */
#include "desktop/gtk/gtk_platform_services.h"

#include "desktop/gtk/gtk_dialogs.h"
#include "desktop/gtk/gui_thread.h"

namespace reelkit::desktop::gtk {
namespace {

constexpr const char* kMainWindowNotOpen = "the window \"main\" is not open";

}  // namespace

PlatformServices gtk_platform_services(std::shared_ptr<WindowRegistry> windows) {
    // Evaluated each time a dialog opens, so it sees a window opened or closed later; nullptr
    // leaves the dialog without a parent.
    auto parent = [windows]() -> GtkWindow* {
        return windows && windows->main ? windows->main->window() : nullptr;
    };
    if (!windows) {
        return PlatformServices{
            .dialogs = gtk_dialogs(parent),
            .window = unavailable_platform_services("", kNoWindowInBrowserMode).window,
        };
    }
    // The registry is read on the GUI thread only.
    auto facts = [windows] {
        return call_on_gui<WindowFacts>([windows](std::function<void(Result<WindowFacts>)> reply) {
            if (!windows->main) return reply(fail(kMainWindowNotOpen));
            reply(windows->main->facts());
        });
    };
    auto toggle_maximize = [windows] {
        return call_on_gui<void>([windows](std::function<void(Status)> reply) {
            if (!windows->main) return reply(fail(kMainWindowNotOpen));
            reply(windows->main->toggle_maximize());
        });
    };
    return PlatformServices{
        .dialogs = gtk_dialogs(parent),
        .window = {.facts = facts, .toggle_maximize = toggle_maximize},
    };
}

}  // namespace reelkit::desktop::gtk
