/*
 * Turns an asset route's percent-encoded path into an open regular file strictly inside the
 * preview cache. open_cached_asset decodes with percent_decode, rejects relative paths and dot
 * segments, and compares canonical paths with is_inside. It then opens without following a final
 * link, checks the descriptor's own path through /proc, and takes the size from fstat.
 */
#include "desktop/asset_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace reelkit::desktop {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits on '/' and tests each segment: "/a/../b" yields "", "a", ".." and returns true, while the
// empty segments of "//" pass.
bool has_climbing_segment(std::string_view path) {
    while (!path.empty()) {
        auto end = path.find('/');
        auto segment = path.substr(0, end);
        if (segment == "." || segment == "..") return true;
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return false;
}

// `path` lies strictly below `folder`; both canonical.
bool is_inside(const fs::path& folder, const fs::path& path) {
    // Compares component by component: folder /c and path /c/x match through "c" and leave "x", so
    // true; a path equal to the folder leaves nothing and is refused.
    auto [folder_end, path_at] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_at != path.end();
}

std::optional<fs::path> opened_path(int fd) {
    std::error_code error;
    // On Linux this link names the file the descriptor actually refers to, whatever path opened
    // it.
    auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error) return std::nullopt;
    return target;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two following characters, so "%4" at the end, like "%4G", fails the whole
        // decode.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

std::expected<OpenAsset, AssetRefusal> open_cached_asset(const fs::path& cache_dir,
                                                         std::string_view encoded_path) {
    auto refuse = [](AssetRefusal why) { return std::unexpected(why); };
    auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->empty() || decoded->front() != '/') {
        return refuse(AssetRefusal::Forbidden);
    }
    if (has_climbing_segment(*decoded)) return refuse(AssetRefusal::Forbidden);
    std::error_code error;
    const fs::path cache = fs::canonical(cache_dir, error);
    if (error) return refuse(AssetRefusal::NotFound);
    const fs::path target = fs::canonical(*decoded, error);
    if (error) return refuse(AssetRefusal::NotFound);
    if (!is_inside(cache, target)) return refuse(AssetRefusal::Forbidden);

    // O_NONBLOCK: a FIFO placed in the cache must not hang the server's thread.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // O_NOFOLLOW makes open fail when the final component is a link, which canonical had already
    // resolved, so a link swapped in since then lands here.
    if (!fd.valid()) return refuse(AssetRefusal::NotFound);
    auto real = opened_path(fd.get());
    if (!real || !is_inside(cache, *real)) return refuse(AssetRefusal::Forbidden);
    struct stat status {};
    // Directories, FIFOs and devices are reported as NotFound rather than served.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return refuse(AssetRefusal::NotFound);
    }
    return OpenAsset{std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace reelkit::desktop
