/*
 * Locates the preview cache folder, reads file sizes and modification times through stat, and
 * judges from them whether a cached preview may be served or deleted. Times travel as FileTime
 * pairs compared field by field, so seconds decide and nanoseconds only break ties. wall_clock_now
 * gives the clock in the same form, so file times and the clock compare directly. is_preview_valid
 * and remove_expired_files use the same cutoff from expiry_cutoff, so a file too old to reuse is
 * also one the clean-up may delete.
 */
#include "commands/preview/preview_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "utils/safe_output.h"
#include "utils/text.h"

namespace reelkit {
namespace {

// Names of the cache files that expire: previews, and the intermediates that earlier versions
// wrote under their final names (a run that died could leave one behind).
struct ExpiringName {
    std::string_view prefix;
    std::string_view suffix;
};
// A name must match the prefix and suffix of one pair: "preview_a.mkv" matches neither pair.
constexpr ExpiringName kExpiringNames[] = {{"preview_", ".mp4"}, {"intermediate_", ".mkv"}};

// Apple systems name the field st_mtimespec and others st_mtim; both carry the nanoseconds within
// the second.
FileTime mtime_of(const struct stat& st) {
#if defined(__APPLE__)
    return FileTime{st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec};
#else
    return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
#endif
}

// The instant kMaxPreviewAgeSecs before `now`: files modified before it have expired.
FileTime expiry_cutoff(const FileTime& now) {
    // Only sec moves, so nsec stays in [0, 1e9) and the result orders correctly against other
    // FileTimes.
    return FileTime{now.sec - kMaxPreviewAgeSecs, now.nsec};
}

bool is_expiring_name(const std::string& name) {
    // Names that are not valid UTF-8 never expire, so such files are left in the folder.
    if (!is_valid_utf8(name)) return false;
    for (const auto& [prefix, suffix] : kExpiringNames) {
        if (name.starts_with(prefix) && name.ends_with(suffix)) return true;
    }
    return false;
}

}  // namespace

FileTime wall_clock_now() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // floor rather than truncation keeps nsec non-negative before 1970: -1.5 s gives sec -2, nsec
    // 500000000.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return FileTime{secs.count(), (since_epoch - secs).count()};
}

Result<std::filesystem::path> preview_cache_dir(const PathServices& paths) {
    auto root = paths.app_cache_dir();
    // A failed lookup of the application's cache folder is passed on unchanged.
    if (!root) return root;
    return *root / "video_previews";
}

Result<std::filesystem::path> cache_dir(const App& app) {
    return preview_cache_dir(app.paths());
}

Result<std::filesystem::path> ensure_cache_dir(const App& app) {
    auto dir = cache_dir(app);
    if (!dir) return dir;
    std::error_code ec;
    // An existing folder is not an error here, so repeated calls succeed.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(ec.message());
    return dir;
}

std::uint64_t input_mtime_secs(const FileTime& mtime) {
    // Clamping stops a pre-1970 time such as sec -5 from wrapping to a huge unsigned value in the
    // key.
    return mtime.sec < 0 ? 0 : static_cast<std::uint64_t>(mtime.sec);
}

Result<FileStatus> read_file_status(const std::filesystem::path& path) {
    struct stat st {};
    // errno is read straight after stat fails, before another call can overwrite it.
    if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    return FileStatus{static_cast<std::uint64_t>(st.st_size), mtime_of(st)};
}

std::optional<FileTime> file_mtime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return mtime_of(st);
}

bool is_preview_valid(const std::filesystem::path& input, std::optional<FileTime> input_mtime,
                      const std::filesystem::path& preview) {
    // A caller that has already read the input's time passes it in and saves a second stat.
    if (!input_mtime) input_mtime = file_mtime(input);
    if (!input_mtime) return false;
    struct stat st {};
    if (::stat(preview.c_str(), &st) != 0) return false;
    // st_size is signed, so a negative value is refused before the unsigned comparison, which
    // would wrap it to a huge size.
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) < kMinValidPreviewBytes) {
        return false;
    }
    const FileTime written = mtime_of(st);
    // An input changed after the preview was written makes the preview stale.
    if (written < *input_mtime) return false;
    const FileTime now = wall_clock_now();
    // The first test refuses a write time later than the clock, so a clock set back cannot keep a
    // preview alive.
    return written <= now && written >= expiry_cutoff(now);
}

void clean_cache(const std::filesystem::path& cache) {
    remove_expired_files(cache);
    remove_stale_temporaries(cache);
}

void remove_expired_files(const std::filesystem::path& cache) {
    // One cutoff for the whole listing, so every entry is judged against the same instant.
    const FileTime cutoff = expiry_cutoff(wall_clock_now());
    std::error_code ec;
    std::filesystem::directory_iterator it(cache, ec);
    if (ec) return;
    // increment(ec) is used instead of ++ so that a listing error ends the loop rather than
    // throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& path = it->path();
        // Only file names the cache itself uses are considered; other entries stay.
        if (!is_expiring_name(path.filename().native())) continue;
        struct stat st {};
        // lstat judges a symbolic link by its own time, and std::filesystem::remove then deletes
        // the link, not its target.
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Times after `now` also lie after the cutoff, so future entries are kept too.
        if (mtime_of(st) < cutoff) {
            std::error_code ignored;
            // A failed removal is ignored and the loop goes on with the next entry.
            std::filesystem::remove(path, ignored);
        }
    }
}

}  // namespace reelkit
