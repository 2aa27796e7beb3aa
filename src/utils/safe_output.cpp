#include "utils/safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "utils/naming.h"

namespace reelkit {

namespace detail {

// Linked into the process-wide list below while its TempFile owns the file. Owned by the
// TempFile, so that the list itself never allocates and can be walked on the interrupt path.
struct LiveTemporary {
    std::filesystem::path path;
    LiveTemporary* prev = nullptr;
    LiveTemporary* next = nullptr;
};

}  // namespace detail

namespace {

namespace fs = std::filesystem;
using detail::LiveTemporary;

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kTokenPrefix = "reelkit-";
constexpr std::size_t kTokenDigits = 16;
constexpr std::string_view kPartEnding = ".part";
constexpr int kCreateAttempts = 100;
// Longer than the moment between a temporary's creation and its lock, by far.
constexpr std::time_t kStaleAfterSecs = 10;

struct LiveList {
    std::mutex mutex;
    LiveTemporary* head = nullptr;  // guarded by `mutex`
};
constinit LiveList live_list;

void link_live(LiveTemporary& entry) {
    std::lock_guard lock(live_list.mutex);
    entry.next = live_list.head;
    if (live_list.head) live_list.head->prev = &entry;
    live_list.head = &entry;
}

void unlink_live(LiveTemporary& entry) {
    std::lock_guard lock(live_list.mutex);
    if (entry.prev) entry.prev->next = entry.next;
    if (entry.next) entry.next->prev = entry.prev;
    if (live_list.head == &entry) live_list.head = entry.next;
    entry.prev = entry.next = nullptr;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

std::string random_token() {
    static std::mutex mutex;
    static std::mt19937_64 engine(std::random_device{}() ^
                                  (static_cast<std::uint64_t>(::getpid()) << 32));
    std::uint64_t value = 0;
    {
        std::lock_guard lock(mutex);
        value = engine();
    }
    char hex[kTokenDigits + 1];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return std::string(kTokenPrefix) + hex;
}

bool is_token_at(std::string_view name, std::size_t at) {
    if (name.substr(at, kTokenPrefix.size()) != kTokenPrefix) return false;
    const std::string_view digits = name.substr(at + kTokenPrefix.size(), kTokenDigits);
    if (digits.size() != kTokenDigits) return false;
    for (char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// "." + final name + "." + token + "." + suffix, with suffix ending in ".part".
bool is_temporary_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kPartEnding)) return false;
    const std::size_t token_length = kTokenPrefix.size() + kTokenDigits;
    for (std::size_t dot = name.find('.', 2); dot != std::string_view::npos;
         dot = name.find('.', dot + 1)) {
        const std::size_t after = dot + 1 + token_length;
        if (is_token_at(name, dot + 1) && after < name.size() && name[after] == '.' &&
            name.size() - (after + 1) > kPartEnding.size()) {
            return true;
        }
    }
    return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool older_than(const struct stat& st, std::time_t secs) {
    return st.st_mtime < std::time(nullptr) - secs;
}

// Removes `name` in the folder when it is a temporary of a run that has ended: a regular file,
// old enough, whose lock can be taken. The lock is held while it is removed, and the name must
// still be the file that was checked.
void remove_if_stale(int dir, const char* name) {
    struct stat listed {};
    if (::fstatat(dir, name, &listed, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(listed.st_mode) || !older_than(listed, kStaleAfterSecs)) return;
    UniqueFd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live run holds it
    struct stat opened {};
    struct stat current {};
    if (::fstat(file.get(), &opened) != 0 || !same_file(opened, listed)) return;
    if (::fstatat(dir, name, &current, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(current, opened)) {
        return;
    }
    ::unlinkat(dir, name, 0);
}

// Names are collected first so that removals do not disturb the listing.
std::vector<std::string> temporary_names(int dir) {
    std::vector<std::string> names;
    const int listing = ::dup(dir);
    if (listing < 0) return names;
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        if (is_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

// Makes the rename itself durable. Some file systems cannot sync a folder; the file's data is
// already on disk by then, so that is not worth a failure.
void sync_folder(const fs::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// Renames unless something exists at `to`: false then, and nothing changes.
Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(errno_text(errno));
    // The file system cannot refuse a taken name on rename; link() always refuses one.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return fail(errno_text(errno));
    // No hard links either: check, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (errno != ENOENT) return fail(errno_text(errno));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
    return true;
}

}  // namespace

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

TempFile::TempFile(std::unique_ptr<detail::LiveTemporary> live, UniqueFd fd)
    : live_(std::move(live)), fd_(std::move(fd)) {}

TempFile::TempFile(TempFile&&) noexcept = default;

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        live_ = std::move(other.live_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

TempFile::~TempFile() {
    discard();
}

Result<TempFile> TempFile::create(const std::filesystem::path& final_path,
                                  std::string_view suffix) {
    if (!suffix.ends_with(kPartEnding) || suffix.size() == kPartEnding.size() ||
        suffix.find('/') != std::string_view::npos || suffix.find('\0') != std::string_view::npos) {
        return fail("Invalid temporary file suffix: " + std::string(suffix));
    }
    const std::string final_name = final_path.filename().native();
    if (final_name.empty() || final_name == "." || final_name == "..") {
        return fail("Invalid output name: " + final_path.string());
    }
    const std::size_t overhead = 1 + 1 + kTokenPrefix.size() + kTokenDigits + 1 + suffix.size();
    if (overhead >= kMaxNameBytes) {
        return fail("Invalid temporary file suffix: " + std::string(suffix));
    }
    const std::string kept(utf8_prefix(final_name, kMaxNameBytes - overhead));

    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        auto live = std::make_unique<LiveTemporary>();
        live->path = final_path.parent_path() /
                     ("." + kept + "." + random_token() + "." + std::string(suffix));
        UniqueFd fd(
            ::open(live->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return fail(errno_text(errno));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::unlink(live->path.c_str());
            return fail(errno_text(error));
        }
        link_live(*live);
        return TempFile(std::move(live), std::move(fd));
    }
    return fail("No free temporary file name beside " + final_path.string());
}

const std::filesystem::path& TempFile::path() const {
    static const std::filesystem::path none;
    return live_ ? live_->path : none;
}

int TempFile::fd() const {
    return fd_.get();
}

Result<bool> TempFile::commit(const std::filesystem::path& final_path, Replace mode) {
    if (!live_) return fail("The temporary file is no longer there");
    if (::fsync(fd_.get()) != 0) return fail(errno_text(errno));
    Result<bool> placed = true;
    if (mode == Replace::Never) {
        placed = rename_no_replace(live_->path, final_path);
    } else if (::rename(live_->path.c_str(), final_path.c_str()) != 0) {
        placed = fail(errno_text(errno));
    }
    if (!placed || !*placed) return placed;
    sync_folder(final_path.parent_path());
    release();
    return true;
}

void TempFile::discard() {
    if (live_) ::unlink(live_->path.c_str());
    release();
}

void TempFile::release() {
    if (live_) unlink_live(*live_);
    live_.reset();
    fd_.reset();  // closing drops the lock
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return;
    for (const auto& name : temporary_names(dir.get())) remove_if_stale(dir.get(), name.c_str());
}

void remove_live_temporaries() noexcept {
    std::lock_guard lock(live_list.mutex);
    for (const LiveTemporary* entry = live_list.head; entry; entry = entry->next) {
        ::unlink(entry->path.c_str());
    }
}

}  // namespace reelkit
