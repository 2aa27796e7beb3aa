/*
 * Starts test programs with posix_spawn, using the caller's environment with EnvChanges applied on
 * top, and optionally lets the child inherit one descriptor under its own number. The child is
 * killed and reaped when its object is dropped unless wait has already reaped it. descendants_of
 * walks /proc parent links breadth-first, and wait_gone polls process_gone with a deadline.
 */
#include "window_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace reelkit::test {
namespace {

using namespace std::chrono_literals;

std::string name_of(const std::string& entry) {
    // With no '=', find gives npos and the whole entry counts as the name.
    return entry.substr(0, entry.find('='));
}

std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name sits in parentheses and may itself contain spaces or ')', so the state and
    // parent fields are read after the last ')'.
    auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(text.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) {
        return std::nullopt;
    }
    if (state == 'Z') return std::nullopt;  // ended, waiting to be reaped
    return parent;
}

}  // namespace

WindowProcess::WindowProcess(const std::string& program, std::vector<std::string> args,
                             const EnvChanges& env, int keep_fd) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool dropped = false;
        // An entry is dropped when its name is to be unset or to be set again, so each
        // "NAME=value" in env.set replaces the inherited value and never duplicates it.
        for (const auto& name : env.unset) dropped |= name_of(entry) == name;
        for (const auto& set : env.set) dropped |= name_of(entry) == name_of(set);
        if (!dropped) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), env.set.begin(), env.set.end());
    std::vector<char*> envp;
    // envp and argv point into env_text and args, which must stay alive until posix_spawn has
    // returned.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A bare name is looked up on PATH, and an empty result leaves pid_ at -1 below.
    std::string path = program.find('/') == std::string::npos ? which(program).string() : program;
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor kept under its own number must lose close-on-exec: dup it away and back.
    if (keep_fd >= 0) {
        // dup2 onto the same number is a no-op that keeps close-on-exec, so the descriptor is
        // copied to 100 and back, and each dup2 to a new number clears the flag.
        posix_spawn_file_actions_adddup2(&actions, keep_fd, 100);
        posix_spawn_file_actions_adddup2(&actions, 100, keep_fd);
        posix_spawn_file_actions_addclose(&actions, 100);
    }
    if (path.empty() ||
        ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

WindowProcess::~WindowProcess() {
    // SIGKILL followed by waitpid both ends and reaps the child, so nothing is left as a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void WindowProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> WindowProcess::wait(std::chrono::seconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the loop polls every 20 ms instead of
        // blocking past the limit.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // pid_ is set to -1 once the child is reaped, so the destructor will not kill a number
            // the system may already have reused.
            pid_ = -1;
            // A signal death maps to 128 plus its number, so SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<pid_t> descendants_of(pid_t pid) {
    std::vector<pid_t> found{pid};
    // found grows while it is scanned, so an index is used instead of an iterator; each pass adds
    // the children of one pid to the queue.
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t candidate = std::stoi(name);
            // parent_of skips processes that are zombies, so ended children count as gone.
            if (parent_of(candidate) == found[i]) found.push_back(candidate);
        }
    }
    // The starting pid itself is not a descendant.
    found.erase(found.begin());
    return found;
}

bool wait_gone(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace reelkit::test
