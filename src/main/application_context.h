#pragma once
// Everything the window app is built from, fixed at build time or derived from the user's
// folders once at start-up; read-only afterwards.
#include <filesystem>

#include "lib/dispatcher.h"
#include "lib/launcher.h"
#include "lib/paths.h"
#include "lib/result.h"

namespace reelkit {

struct ApplicationContext {
    CommandSurface surface;
    Launcher launcher;
    PathServices paths;
    std::filesystem::path preview_cache;  // what /asset/ serves
    std::filesystem::path web_data_dir;   // the web view's storage, in the app's data folder
    std::filesystem::path web_cache_dir;  // the web view's caches, in the app's cache folder
};

// Fails when the user's folders cannot be found.
Result<ApplicationContext> make_application_context();

// The same on a thread of its own with an 8 MiB stack; also fails when that thread cannot be
// created.
Result<ApplicationContext> make_application_context_on_own_thread();

}  // namespace reelkit
