#pragma once
// A program started by a window test (Xvfb, reelkit, WebKitWebDriver) with its own changes to
// the environment; killed and reaped when dropped.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace reelkit::test {

struct EnvChanges {
    std::vector<std::string> set;    // "NAME=value"
    std::vector<std::string> unset;  // "NAME"
};

class WindowProcess {
  public:
    // `keep_fd`: a descriptor of the test that the child keeps under the same number (-1: none).
    WindowProcess(const std::string& program, std::vector<std::string> args, const EnvChanges& env,
                  int keep_fd = -1);
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void signal(int sig) const;
    // The exit status (128 + n for signal n) once the process has ended; nullopt when it still
    // runs after `limit` (a hang guard, not a measurement).
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
};

// Every living descendant of `pid` (children, their children, ...).
std::vector<pid_t> descendants_of(pid_t pid);

// Waits (as a hang guard) until `pid` is gone; true when it went.
bool wait_gone(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace reelkit::test
