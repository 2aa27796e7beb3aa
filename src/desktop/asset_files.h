#pragma once
// The asset route's file access: a percent-encoded absolute path is served only when the file
// it reaches, every symbolic link resolved, lies inside the preview cache folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/unique_fd.h"

namespace reelkit::desktop {

// Decodes %XX escapes; nullopt for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

enum class AssetRefusal {
    Forbidden,  // outside the cache folder, or a path that tries to climb out of it
    NotFound,   // no such regular file inside it
};

struct OpenAsset {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens the file named by `encoded_path` (the route's rest: "%2Fhome%2F...", or "/home/...")
// for reading. Checked twice: the canonical path before opening and the opened file's own
// path after, so a link swapped in between cannot lead out of `cache_dir`.
std::expected<OpenAsset, AssetRefusal> open_cached_asset(const std::filesystem::path& cache_dir,
                                                         std::string_view encoded_path);

}  // namespace reelkit::desktop
