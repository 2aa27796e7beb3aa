/*
 * Gives a GTK window the application's icons, taken from the first candidate folder that yields at
 * least one loadable icon; icons from different folders are never mixed.
 */
#include "desktop/gtk/app_icons.h"

#include <array>
#include <filesystem>
#include <vector>

#include "desktop/gobject_ptr.h"
#include "lib/paths.h"

namespace reelkit::desktop::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::array kIconFiles = {"32x32.png", "128x128.png", "128x128@2x.png"};

std::vector<fs::path> icon_folders() {
    std::vector<fs::path> folders;
    // Without a known executable folder, only the source-tree folder, if built in, is tried.
    if (const fs::path exe = executable_dir(); !exe.empty()) {
        folders.push_back(exe.parent_path() / "share" / "reelkit" / "icons");
        folders.push_back(exe / "icons");
    }
#ifdef REELKIT_SOURCE_ICONS_DIR
    folders.emplace_back(REELKIT_SOURCE_ICONS_DIR);
#endif
    return folders;
}

}  // namespace

void set_application_icons(GtkWindow* window) {
    for (const fs::path& folder : icon_folders()) {
        std::vector<GObjectPtr<GdkPixbuf>> icons;
        for (const char* name : kIconFiles) {
            const fs::path file = folder / name;
            std::error_code error;
            if (!fs::is_regular_file(file, error)) continue;
            // A file that fails to load is skipped; the rest of the folder's set still applies.
            if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
                icons.emplace_back(icon);
            }
        }
        if (icons.empty()) continue;
        // The list only borrows the pixbufs, which the vector releases on return.
        GList* list = nullptr;
        for (auto& icon : icons) list = g_list_append(list, icon.get());
        gtk_window_set_icon_list(window, list);  // takes its own references
        g_list_free(list);
        return;
    }
}

}  // namespace reelkit::desktop::gtk
