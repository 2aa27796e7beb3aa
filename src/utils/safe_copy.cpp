// The in-process copy into a temporary, for outputs that are the source unchanged.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "utils/safe_output.h"

namespace reelkit {
namespace {

// Small enough that a cancel is noticed quickly, large enough to keep the calls few.
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

using Stop = std::function<bool()>;

std::string errno_text(int error) {
    return std::strerror(error);
}

bool asked_to_stop(const Stop& cancelled) {
    return cancelled && cancelled();
}

enum class KernelCopy { Done, Unsupported };

// copy_file_range from the current offsets. Unsupported when the kernel or the pair of file
// systems cannot do it before anything was copied; the caller then reads and writes.
Result<KernelCopy> copy_in_kernel(int in, int out, off_t size, const Stop& cancelled) {
    off_t copied = 0;
    for (;;) {
        if (asked_to_stop(cancelled)) return fail("cancelled");
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunkBytes, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            // Some special files report nothing to copy although they have content.
            if (copied == 0 && size > 0) return KernelCopy::Unsupported;
            return KernelCopy::Done;
        }
        if (errno == EINTR) continue;
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                            errno == EOPNOTSUPP || errno == EBADF)) {
            return KernelCopy::Unsupported;
        }
        return fail(errno_text(errno));
    }
}

Status copy_by_reading(int in, int out, const Stop& cancelled) {
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        if (asked_to_stop(cancelled)) return fail("cancelled");
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (auto written =
                write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
    }
}

}  // namespace

Status copy_into(const std::filesystem::path& source, TempFile& target,
                 const std::function<bool()>& cancelled) {
    const int out = target.fd();
    if (out < 0) return fail("The temporary file is no longer there");
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fail(errno_text(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(errno_text(errno));
    if (::fchmod(out, st.st_mode & 0777) != 0) return fail(errno_text(errno));
    if (asked_to_stop(cancelled)) return fail("cancelled");

    // A clone shares the source's blocks and takes no time; a refused clone changes nothing.
    if (::ioctl(out, FICLONE, in.get()) == 0) return {};

    auto in_kernel = copy_in_kernel(in.get(), out, st.st_size, cancelled);
    if (!in_kernel) return fail(in_kernel.error());
    if (*in_kernel == KernelCopy::Done) return {};
    return copy_by_reading(in.get(), out, cancelled);
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace reelkit
