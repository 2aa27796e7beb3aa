/*
 * Resolves per-user folders by trying an absolute environment variable first and the user database
 * for the home folder. The app folders are built by appending the bundle identifier to a root.
 * Failures pass up unchanged as a Result, so one unknown home makes every derived folder fail with
 * the same message. executable_dir() instead signals failure with an empty path.
 */
#include "lib/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lib/identity.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace reelkit {
namespace {

constexpr const char* kUnknownPath = "unknown path";

// Unset, empty or relative values count as absent, so the caller falls back to its default.
std::optional<std::filesystem::path> absolute_env(const PathServices& paths, const char* name) {
    auto value = paths.env(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    // The value is copied, so later changes to the environment cannot alter the returned string.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<std::filesystem::path> PathServices::home_dir() const {
    if (auto home = absolute_env(*this, "HOME")) return *home;
    // The buffer has a fixed size: if the entry does not fit, the lookup reports an error and the
    // result is the unknown path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return fail(kUnknownPath);
}

Result<std::filesystem::path> PathServices::cache_root() const {
#if !defined(__APPLE__)
    if (auto xdg = absolute_env(*this, "XDG_CACHE_HOME")) return *xdg;
#endif
    auto home = home_dir();
    if (!home) return home;
#if defined(__APPLE__)
    return *home / "Library" / "Caches";
#else
    return *home / ".cache";
#endif
}

Result<std::filesystem::path> PathServices::data_root() const {
#if !defined(__APPLE__)
    if (auto xdg = absolute_env(*this, "XDG_DATA_HOME")) return *xdg;
#endif
    auto home = home_dir();
    if (!home) return home;
#if defined(__APPLE__)
    return *home / "Library" / "Application Support";
#else
    return *home / ".local" / "share";
#endif
}

Result<std::filesystem::path> PathServices::app_cache_dir() const {
    auto root = cache_root();
    if (!root) return root;
    return *root / identity::kBundleIdentifier;
}

Result<std::filesystem::path> PathServices::app_data_dir() const {
    auto root = data_root();
    if (!root) return root;
    return *root / identity::kBundleIdentifier;
}

std::filesystem::path executable_dir() {
#if defined(__APPLE__)
    uint32_t size = 0;
    // The first call only reports the needed size and the second fills the buffer; symlinks are
    // then resolved.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code ec;
    auto exe = std::filesystem::canonical(buffer.c_str(), ec);
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    if (ec) return {};
    return exe.parent_path();
}

}  // namespace reelkit
