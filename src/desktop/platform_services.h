#pragma once
// What the platform operations need from the desktop: one small value per capability, each a
// set of callables. The GTK implementation fills them for the window (and for browser mode on a
// display); a host without a display fills them with refusals. Only neutral types cross here,
// so another platform is one more implementation.
//
// Every callable may be called from any thread except the GUI thread, and blocks until it has
// an answer; an implementation crosses to its own thread itself.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace reelkit::desktop {

struct FileFilter {
    std::string name;                     // "Videos"
    std::vector<std::string> extensions;  // without the dot: "mp4"
};

struct OpenDialogOptions {
    std::string title;
    bool directory = false;  // one folder; creating folders is allowed
    bool multiple = false;   // several files (ignored for a folder)
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> default_path;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
    std::optional<std::string> ok_label;      // the affirmative button's text (OK / Yes)
    std::optional<std::string> cancel_label;  // the other button's text (Cancel / No)
};

struct Dialogs {
    // The chosen paths (one for a folder or a single file); nullopt when cancelled.
    std::function<Result<std::optional<std::vector<std::filesystem::path>>>(
        const OpenDialogOptions&)>
        open;
    // True when the affirmative button was pressed; false when dismissed otherwise.
    std::function<Result<bool>(const MessageDialogOptions&)> message;
};

struct WindowFacts {
    std::string title;
    int width = 0;  // inner size, physical pixels
    int height = 0;
    bool maximized = false;
    bool focused = false;
    double scale_factor = 1;
    std::string theme;  // "light" or "dark"
};

// The window labelled "main".
struct WindowControl {
    std::function<Result<WindowFacts>()> facts;
    std::function<Status()> toggle_maximize;
};

struct PlatformServices {
    Dialogs dialogs;
    WindowControl window;
};

// For a host without a display or without a window: every call fails with the given text.
inline PlatformServices unavailable_platform_services(std::string dialogs_reason,
                                                      std::string window_reason) {
    return PlatformServices{
        .dialogs = {.open = [dialogs_reason](const OpenDialogOptions&)
                        -> Result<std::optional<std::vector<std::filesystem::path>>> {
                        return fail(dialogs_reason);
                    },
                    .message = [dialogs_reason](const MessageDialogOptions&) -> Result<bool> {
                        return fail(dialogs_reason);
                    }},
        .window = {
            .facts = [window_reason]() -> Result<WindowFacts> { return fail(window_reason); },
            .toggle_maximize = [window_reason]() -> Status { return fail(window_reason); }},
    };
}

}  // namespace reelkit::desktop
