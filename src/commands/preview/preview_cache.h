#pragma once
// The preview cache folder: where it is, which previews in it may be reused and which are old
// enough to delete.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "lib/app.h"

namespace reelkit {

// Smaller files are taken for failed or truncated runs; exactly 64 KiB is still too small.
inline constexpr std::uintmax_t kMinValidPreviewBytes = 65537;
// Previews older than this are neither reused nor kept.
inline constexpr std::int64_t kMaxPreviewAgeSecs = 172800;

// A file modification time since 1970 with nanoseconds; nsec is always in [0, 1e9).
struct FileTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    auto operator<=>(const FileTime&) const = default;
};

FileTime wall_clock_now();

// The application's cache folder + "video_previews"; "unknown path" without a home folder.
Result<std::filesystem::path> preview_cache_dir(const PathServices& paths);
Result<std::filesystem::path> cache_dir(const App& app);
// cache_dir, created with its parents; a creation failure answers the system's text.
Result<std::filesystem::path> ensure_cache_dir(const App& app);

// Whole seconds since 1970; 0 for times before it.
std::uint64_t input_mtime_secs(const FileTime& mtime);

struct FileStatus {
    std::uint64_t size = 0;
    FileTime mtime;
};
// Size and modification time (symbolic links followed), or the system's error text.
Result<FileStatus> read_file_status(const std::filesystem::path& path);

// Modification time (symbolic links followed); nothing when the status cannot be read.
std::optional<FileTime> file_mtime(const std::filesystem::path& path);

// True when the preview is large enough, not older than its input (whose time is read again
// when not given) and neither in the future nor older than kMaxPreviewAgeSecs.
bool is_preview_valid(const std::filesystem::path& input, std::optional<FileTime> input_mtime,
                      const std::filesystem::path& preview);

// A request's clean-up of the cache folder: the expired files below, and the temporaries of
// productions that died with their process.
void clean_cache(const std::filesystem::path& cache);

// Deletes "preview_*.mp4" and (left by earlier versions) "intermediate_*.mkv" entries of `cache`
// older than kMaxPreviewAgeSecs, judging a symbolic link by its own time. Best effort: what
// cannot be listed, read or deleted is left alone.
void remove_expired_files(const std::filesystem::path& cache);

}  // namespace reelkit
