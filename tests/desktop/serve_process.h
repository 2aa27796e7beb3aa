#pragma once
// build/reelkit --serve as a child of the test, with the address it prints.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loopback_client.h"

namespace reelkit::test {

class ServeProcess {
  public:
    // `env` entries ("NAME=value") are added to the test's environment.
    ServeProcess(std::vector<std::string> args, std::vector<std::string> env,
                 std::filesystem::path binary = REELKIT_BINARY);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The first line of standard output; nullopt when none came.
    const std::optional<std::string>& first_line() const { return first_line_; }
    std::optional<ServerAddress> address() const;
    // The next line of standard output (a minute at most); nullopt when none came.
    std::optional<std::string> next_line();
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // The exit code; none when a signal ended it.
    std::optional<int> wait();
    // Standard output after the first line, read once the process has ended.
    std::string rest_of_output();

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
    std::optional<std::string> first_line_;
};

}  // namespace reelkit::test
