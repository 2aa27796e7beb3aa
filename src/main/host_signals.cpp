#include "main/host_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lib/emergency_exit.h"
#include "lib/process.h"

namespace reelkit {
namespace {

std::atomic<bool> normal_end{false};
std::atomic<StopStatus> stop_status{StopStatus::SignalNumber};
// The handler's way to the watcher: the signal number as one byte. Open for the life of the
// process, since a handler may run on any thread at any time.
int wake_read = -1;
int wake_write = -1;

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void on_stop_signal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(wake_write, &byte, 1);
    errno = saved;
}

void* watch(void*) {
    // Our other threads block the signals, so the handler runs here or on a thread some library
    // started before main (with nothing blocked); either way the byte arrives here.
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    unsigned char byte = 0;
    while (::read(wake_read, &byte, 1) != 1) {
    }
    if (normal_end.load()) return nullptr;
    const int sig = byte;
    kill_all_children();
    run_emergency_exit_hooks();
    // No unwinding: other threads are still inside their jobs.
    ::_exit(stop_status.load() == StopStatus::Success ? 0 : 128 + sig);
}

}  // namespace

HostSignals::HostSignals(StopStatus status) {
    stop_status.store(status);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    wake_read = ends[0];
    wake_write = ends[1];
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    started_ = ::pthread_create(&watcher_, nullptr, watch, nullptr) == 0;
}

HostSignals::~HostSignals() {
    if (!started_) return;
    normal_end.store(true);
    const unsigned char wake = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_write, &wake, 1);
    ::pthread_join(watcher_, nullptr);
}

}  // namespace reelkit
