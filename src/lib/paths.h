#pragma once
// Per-user folders, following each platform's convention.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/result.h"

namespace reelkit {

// Reads of the process environment, injectable so that tests need not change the real one.
using EnvLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> process_env(const char* name);

struct PathServices {
    EnvLookup env = process_env;

    // HOME, else the user database; "unknown path" when neither gives an absolute folder.
    Result<std::filesystem::path> home_dir() const;
    // macOS: home/Library/Caches; elsewhere $XDG_CACHE_HOME when absolute, else home/.cache.
    Result<std::filesystem::path> cache_root() const;
    // macOS: home/Library/Application Support; elsewhere $XDG_DATA_HOME when absolute, else
    // home/.local/share. The application's folders sit below these under the bundle identifier.
    Result<std::filesystem::path> data_root() const;
    Result<std::filesystem::path> app_cache_dir() const;
    Result<std::filesystem::path> app_data_dir() const;
};

// Folder holding the running executable (empty when it cannot be found).
std::filesystem::path executable_dir();

}  // namespace reelkit
