#include "main/host_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "lib/emergency_exit.h"
#include "lib/process.h"

namespace reelkit {
namespace {

std::atomic<bool> normal_end{false};
std::atomic<StopStatus> stop_status{StopStatus::SignalNumber};

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void* watch(void*) {
    const sigset_t set = stop_signals();
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    if (normal_end.load()) return nullptr;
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
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    started_ = ::pthread_create(&watcher_, nullptr, watch, nullptr) == 0;
}

HostSignals::~HostSignals() {
    if (!started_) return;
    normal_end.store(true);
    ::pthread_kill(watcher_, SIGTERM);
    ::pthread_join(watcher_, nullptr);
}

}  // namespace reelkit
