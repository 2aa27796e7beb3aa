/*
 * Starts the reelkit binary as a child process with its standard output on a pipe, then reads that
 * output line by line. The constructor spawns the child, keeps the read end and reads the first
 * line at once, and first_line and address rely on that line. next_line and rest_of_output share
 * buffer_, which holds any bytes read past the last newline. wait reaps the child and sets pid_ to
 * -1, after which signal, wait and the destructor leave it alone. Until then the destructor kills
 * the child with SIGKILL and reaps it.
 */
#include "serve_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace reelkit::test {

ServeProcess::ServeProcess(std::vector<std::string> args, std::vector<std::string> env,
                           std::filesystem::path binary_path) {
    int out_pipe[2];
    // Both ends close on exec, so the child keeps only the copy that adddup2 places on descriptor
    // 1, and dup2 leaves that copy without the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    // Extra "NAME=value" entries go after every inherited one.
    for (auto& extra : env) env_text.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = binary_path.string();
    // argv[0] is the binary's own path.
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does no PATH search, so binary must be a path to the file. On failure pid_
    // becomes -1, so wait, signal and the destructor skip the child.
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << binary;
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    // With the parent's write end closed, a read returns 0 once every holder of the write end has
    // closed it, so a missing child gives end of file rather than a wait.
    out_fd_ = out_pipe[0];

    // When spawning failed, the read end sees end of file at once and first_line_ becomes nullopt.
    first_line_ = next_line();
}

std::optional<std::string> ServeProcess::next_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // poll waits at most one second each time, so the 60-second deadline is checked at least once
    // a second even while the child stays silent.
    while (buffer_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out_fd_, POLLIN, 0};
        if (::poll(&fd, 1, 1000) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        // End of file or a read error ends the wait. A partial line without a newline stays in
        // buffer_, and the call returns nullopt.
        if (n <= 0) break;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    auto nl = buffer_.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, nl);
    // Bytes after the newline stay in buffer_ for the next call.
    buffer_.erase(0, nl + 1);
    return line;
}

ServeProcess::~ServeProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<ServerAddress> ServeProcess::address() const {
    if (!first_line_) return std::nullopt;
    return parse_address_line(*first_line_);
}

void ServeProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> ServeProcess::wait() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal gives nullopt, just as an unstarted one does.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

std::string ServeProcess::rest_of_output() {
    char chunk[4096];
    ssize_t n = 0;
    // These reads block until end of file, so the child must already have ended. buffer_ is not
    // cleared, so a second call returns the same text again plus anything read since.
    while ((n = ::read(out_fd_, chunk, sizeof chunk)) > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return buffer_;
}

}  // namespace reelkit::test
