#pragma once
// The host's signal policy, set up in main before any other thread exists:
// - SIGPIPE and SIGXFSZ are ignored: a reader that went away or a write past the file-size
//   limit makes that write fail (EPIPE, EFBIG) instead of killing the host mid-job. Children
//   get the default dispositions back when they start.
// - SIGINT and SIGTERM are blocked in every thread we start and taken by one watcher thread,
//   which kills every child, runs the emergency clean-up hooks and ends the process with the
//   host's stop status. Libraries loaded with the program (WebKitGTK's) may start threads before
//   main that block nothing, so the signals have a handler too, which only wakes the watcher:
//   the default action (ending the process on the spot) never runs.
#include <pthread.h>

namespace reelkit {

enum class StopStatus {
    SignalNumber,  // 128 + the signal: the stdio host was interrupted
    Success,       // 0: the server's normal way to end
};

class HostSignals {
  public:
    // Must run before any thread is started, so that every thread inherits the blocked set.
    explicit HostSignals(StopStatus status = StopStatus::SignalNumber);
    HostSignals(const HostSignals&) = delete;
    HostSignals& operator=(const HostSignals&) = delete;
    // Stops the watcher when the host ends normally.
    ~HostSignals();

  private:
    pthread_t watcher_{};
    bool started_ = false;
};

}  // namespace reelkit
