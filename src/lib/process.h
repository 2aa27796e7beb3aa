#pragma once
// Child processes for the shipped media tools: started without a shell, both output pipes
// drained as data arrives, killable from any thread, always reaped, and never outliving the
// host.
//
// Thread contract: a child is tied to the thread that started it. On Linux the kernel kills
// the child (SIGKILL) when that thread ends, whether the whole host dies (even by SIGKILL) or
// only the thread returns. So start a child on the thread that waits for it and drops its
// Child — as every caller here does — never on a helper thread that ends before the child.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/unique_fd.h"

namespace reelkit {

// Shared between a running Child and whoever may kill it (a job registry, a cancel command).
// The pid is only signalled while the process is known not to be reaped, so a kill can never
// reach a recycled process id.
class ProcessControl {
  public:
    explicit ProcessControl(pid_t pid) : pid_(pid) {}
    Status kill();
    pid_t pid() const { return pid_; }

  private:
    friend class Child;
    friend void kill_all_children();
    std::mutex mutex_;
    pid_t pid_;
    bool reaped_ = false;
};

using ChildHandle = std::shared_ptr<ProcessControl>;

struct ChildEvent {
    enum class Kind {
        Stdout,      // `data` holds a chunk of standard output
        Stderr,      // `data` holds a chunk of standard error
        Terminated,  // `exit_code` is empty when a signal ended the process
        TimedOut,    // the deadline passed before anything else happened
    };
    Kind kind;
    std::string data;
    std::optional<int> exit_code;
};

class Child {
  public:
    using Clock = std::chrono::steady_clock;

    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = delete;
    // Kills the process if it still runs and reaps it.
    ~Child();

    // Next chunk or the termination report. After Terminated, further calls return
    // Terminated again.
    ChildEvent next_event(Clock::time_point deadline = Clock::time_point::max());

    ChildHandle handle() const { return control_; }

    // Keeps `lease` (a slot of a concurrency limit, say) until the process has been reaped.
    void hold_until_reaped(std::shared_ptr<void> lease) { lease_ = std::move(lease); }

  private:
    friend Result<Child> spawn_process(const std::filesystem::path&,
                                       const std::vector<std::string>&);
    Child(ChildHandle control, UniqueFd out, UniqueFd err)
        : control_(std::move(control)), out_(std::move(out)), err_(std::move(err)) {}
    ChildEvent wait_exit(Clock::time_point deadline);
    void reaped();

    ChildHandle control_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<ChildEvent> terminated_;
    bool flip_ = false;
    std::shared_ptr<void> lease_;
};

// Starts `program` (an absolute path) with `args` as separate argv items. The child gets
// standard input from /dev/null, every signal at its default disposition (SIGPIPE and SIGXFSZ
// included, whatever the host ignores), an empty signal mask, and no descriptor but 0, 1 and
// 2. Fails with "cannot start <program>: <reason>" when the program cannot be executed, and
// once kill_all_children() has run.
Result<Child> spawn_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// Kills every child this process still runs and waits (briefly) until each has ended; later
// spawns fail. For the host's way out on SIGINT/SIGTERM; callable from any thread, but not
// from a signal handler.
void kill_all_children();

}  // namespace reelkit
