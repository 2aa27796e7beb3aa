#pragma once
// Child processes for the shipped media tools: started without a shell, both output pipes
// drained as data arrives, killable from any thread, always reaped.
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
    ~Child();

    // Next chunk or the termination report. After Terminated, further calls return
    // Terminated again.
    ChildEvent next_event(Clock::time_point deadline = Clock::time_point::max());

    ChildHandle handle() const { return control_; }

  private:
    friend Result<Child> spawn_process(const std::filesystem::path&,
                                       const std::vector<std::string>&);
    Child(ChildHandle control, UniqueFd out, UniqueFd err)
        : control_(std::move(control)), out_(std::move(out)), err_(std::move(err)) {}
    ChildEvent wait_exit(Clock::time_point deadline);

    ChildHandle control_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<ChildEvent> terminated_;
    bool flip_ = false;
};

// Starts `program` (an absolute path) with `args` as separate argv items. Standard input is
// /dev/null; no descriptor other than 0, 1 and 2 is inherited.
Result<Child> spawn_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

}  // namespace reelkit
