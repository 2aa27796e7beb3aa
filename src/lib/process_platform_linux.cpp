#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/process_platform.h"

namespace reelkit::process_platform {

bool die_with_parent(pid_t parent) noexcept {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The parent may have died before the line above took effect; then we are orphaned
    // already and the death signal will never come.
    return ::getppid() == parent;
}

void reset_signals() noexcept {
    // The C library refuses to touch the signals it reserves for itself (32 and 33), yet they
    // can arrive here ignored, e.g. from a host started by glibc's posix_spawn; the system call
    // does not refuse. An all-zero kernel sigaction is SIG_DFL with no flags on every layout.
    const unsigned long zero[8] = {};
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::syscall(SYS_rt_sigaction, sig, zero, nullptr, (_NSIG - 1) / 8);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_descriptors_from_3(int keep, int table_size) noexcept {
    auto close_span = [table_size](int first, unsigned last) {
        if (static_cast<unsigned>(first) > last) return;
        if (::close_range(static_cast<unsigned>(first), last, 0) == 0) return;
        // Kernels before 5.9 lack close_range.
        for (int fd = first; fd < table_size && static_cast<unsigned>(fd) <= last; ++fd) {
            ::close(fd);
        }
    };
    close_span(3, static_cast<unsigned>(keep) - 1);
    close_span(keep + 1, ~0U);
}

}  // namespace reelkit::process_platform
