#pragma once
// Writing outputs so that no video is ever lost or left half-written under its final name.
// Every output is first written to a locked temporary file beside its final name and renamed
// into place only when complete. A temporary whose lock is free belongs to a run that died;
// later runs recognise it by its name and remove it. Name reservations (output_reservation.h)
// keep concurrent jobs of this process from choosing the same output name.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/result.h"
#include "lib/unique_fd.h"
#include "utils/output_reservation.h"

namespace reelkit {

// Identity of a file (device + inode), following symbolic links.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};
// Nothing when the file's status cannot be read.
std::optional<FileId> file_id(const std::filesystem::path& path);

enum class Replace { Never, Allowed };

namespace detail {
struct LiveTemporary;  // this process's record of one temporary, for emergency clean-up
}

// A temporary file beside `final_path`, named "." + final file name + "." + "reelkit-" + 16 hex
// digits + "." + suffix. The final-name part is shortened at a UTF-8 boundary so that the whole
// name fits 255 bytes. Created empty (mode 0666 before the umask, never through a symbolic
// link) and held under an exclusive flock for the object's life, so that other processes can
// tell it is in use. Removed by the destructor unless committed.
//
// ffmpeg may be told to write to path(): it opens the file with O_TRUNC, which keeps the inode
// and therefore the lock. Nothing else may delete or replace the file while the object lives.
class TempFile {
  public:
    // `suffix` ends in ".part" ("mp4.part", "mkv.part") and holds no "/". Fails with the
    // system's text when the file cannot be created.
    static Result<TempFile> create(const std::filesystem::path& final_path,
                                   std::string_view suffix);

    TempFile(TempFile&&) noexcept;
    TempFile& operator=(TempFile&&) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Empty once committed or discarded.
    const std::filesystem::path& path() const;
    // Open read-write, for in-process copies; -1 once committed or discarded.
    int fd() const;

    // Flushes the file to disk, renames it to `final_path` (same file system, normally the
    // folder given at creation) and flushes that folder. A symbolic link at `final_path` is
    // replaced, never written through. With Replace::Never nothing that exists there (a file, a
    // folder, a dangling link) is replaced: the answer is false and nothing changes. True once
    // committed; the object then lets go of the file. Failures carry the system's text.
    Result<bool> commit(const std::filesystem::path& final_path, Replace mode);

    // Removes the file now; errors are ignored.
    void discard();

  private:
    TempFile(std::unique_ptr<detail::LiveTemporary> live, UniqueFd fd);
    void release();

    std::unique_ptr<detail::LiveTemporary> live_;
    UniqueFd fd_;
};

// Removes the temporaries in `folder` (this naming scheme only) that no live process holds and
// that are older than a few seconds, which covers the moment between a temporary's creation and
// its lock. Never touches other files and never follows symbolic links. Best effort: anything
// that cannot be read or removed is left alone.
void remove_stale_temporaries(const std::filesystem::path& folder);

// For the interrupt path: removes every temporary this process holds. Safe to call from an
// ordinary thread while other threads create, commit or destroy temporaries.
void remove_live_temporaries() noexcept;

// Writes every byte to `fd`, through short writes and interruptions. A failure carries the
// system's text ("No space left on device" ...).
Status write_all(int fd, std::string_view bytes);

// Copies `source` into the open temporary: a copy-on-write clone where the file system allows
// one, else a kernel copy in chunks of a few MiB, else reads and writes. The temporary gets the
// source's permission bits. `cancelled` (may be empty) is asked between chunks; when it answers
// true the copy stops with "cancelled". Other failures carry the system's text ("File too
// large" at the file-size limit, "No space left on device" ...).
Status copy_into(const std::filesystem::path& source, TempFile& target,
                 const std::function<bool()>& cancelled);

}  // namespace reelkit
