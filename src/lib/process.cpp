#include "lib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "lib/process_platform.h"

extern char** environ;

namespace reelkit {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Every child that is started and not yet reaped, so that the host can kill them all on its
// way out.
struct LiveChildren {
    std::mutex mutex;
    std::unordered_set<ChildHandle> children;
    bool closed = false;  // kill_all_children() has run
};

LiveChildren& live_children() {
    static LiveChildren table;
    return table;
}

bool shutting_down() {
    auto& table = live_children();
    std::lock_guard lock(table.mutex);
    return table.closed;
}

void forget(const ChildHandle& control) {
    auto& table = live_children();
    std::lock_guard lock(table.mutex);
    table.children.erase(control);
}

// Moves `fd` above 0, 1 and 2, so that setting up the child's standard descriptors can never
// overwrite one of the descriptors it still needs.
Result<UniqueFd> above_stdio(int fd) {
    UniqueFd owned(fd);
    if (fd > 2) return owned;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(errno_text(errno));
    return UniqueFd(moved);
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
    auto read_end = above_stdio(fds[0]);
    auto write_end = above_stdio(fds[1]);
    if (!read_end) return fail(read_end.error());
    if (!write_end) return fail(write_end.error());
    return std::pair{std::move(*read_end), std::move(*write_end)};
}

// Everything the child needs, prepared before the fork: after it, the child may only make
// async-signal-safe calls, so nothing may be allocated there.
struct ExecPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int report_fd;  // close-on-exec: stays silent when exec succeeds
    pid_t parent;
    int table_size;
};

[[noreturn]] void report_and_exit(int report_fd, int error) noexcept {
    // Nothing to do when this write fails: the parent then sees a plain exit code 127.
    [[maybe_unused]] ssize_t written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void exec_child(const ExecPlan& plan) noexcept {
    if (!process_platform::die_with_parent(plan.parent)) ::_exit(127);
    if (::dup2(plan.stdin_fd, 0) < 0 || ::dup2(plan.stdout_fd, 1) < 0 ||
        ::dup2(plan.stderr_fd, 2) < 0) {
        report_and_exit(plan.report_fd, errno);
    }
    process_platform::close_descriptors_from_3(plan.report_fd, plan.table_size);
    // Last, so that the blocked signals stay blocked until no handler of the host is left.
    process_platform::reset_signals();
    ::execve(plan.path, plan.argv, plan.envp);
    report_and_exit(plan.report_fd, errno);
}

// The child's exec failure, read from the report pipe; 0 when exec succeeded.
int read_exec_error(const UniqueFd& report) {
    int error = 0;
    for (;;) {
        ssize_t n = ::read(report.get(), &error, sizeof error);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

pid_t wait_reap(pid_t pid, int& status) {
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return got;
}

}  // namespace

Status ProcessControl::kill() {
    std::lock_guard lock(mutex_);
    if (reaped_) return {};  // already ended; nothing left to signal
    if (::kill(pid_, SIGKILL) != 0) return fail("cannot kill process: " + errno_text(errno));
    return {};
}

Result<Child> spawn_process(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
    const std::string cannot = "cannot start " + program.string() + ": ";
    if (shutting_down()) return fail(cannot + "the application is shutting down");
    auto out = make_pipe();
    if (!out) return fail(cannot + out.error());
    auto err = make_pipe();
    if (!err) return fail(cannot + err.error());
    auto report = make_pipe();
    if (!report) return fail(cannot + report.error());
    auto null_in = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in || !null_in->valid()) return fail(cannot + "cannot open /dev/null");

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const ExecPlan plan{
        .path = argv_text[0].c_str(),
        .argv = argv.data(),
        .envp = environ,
        .stdin_fd = null_in->get(),
        .stdout_fd = out->second.get(),
        .stderr_fd = err->second.get(),
        .report_fd = report->second.get(),
        .parent = ::getpid(),
        .table_size = open_max > 0 ? static_cast<int>(std::min<long>(open_max, INT_MAX)) : 1024,
    };

    // No handler of the host may run in the child before its dispositions are reset.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail(cannot + errno_text(fork_error));

    // The child holds its own copies of the write ends; ours must close so reads see EOF.
    out->second.reset();
    err->second.reset();
    report->second.reset();
    if (int exec_error = read_exec_error(report->first); exec_error != 0) {
        int status = 0;
        wait_reap(pid, status);
        return fail(cannot + errno_text(exec_error));
    }

    auto control = std::make_shared<ProcessControl>(pid);
    bool closed = false;
    {
        auto& table = live_children();
        std::lock_guard lock(table.mutex);
        table.children.insert(control);
        closed = table.closed;
    }
    if (closed) control->kill();  // started while the host was stopping: end it at once
    return Child(std::move(control), std::move(out->first), std::move(err->first));
}

void kill_all_children() {
    std::vector<ChildHandle> running;
    {
        auto& table = live_children();
        std::lock_guard lock(table.mutex);
        table.closed = true;
        running.assign(table.children.begin(), table.children.end());
    }
    for (const auto& control : running) {
        std::lock_guard lock(control->mutex_);
        if (!control->reaped_) ::kill(control->pid_, SIGKILL);
    }
    // Wait without reaping, holding each lock so that the owner cannot reap the pid meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const auto& control : running) {
        std::lock_guard lock(control->mutex_);
        while (!control->reaped_) {
            siginfo_t info{};
            int rc = ::waitid(P_PID, static_cast<id_t>(control->pid_), &info,
                              WEXITED | WNOWAIT | WNOHANG);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || info.si_pid != 0) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void Child::reaped() {
    forget(control_);
    lease_.reset();
}

Child::~Child() {
    if (!control_ || terminated_) return;
    {
        std::lock_guard lock(control_->mutex_);
        if (control_->reaped_) return;
        ::kill(control_->pid_, SIGKILL);
        int status = 0;
        wait_reap(control_->pid_, status);
        control_->reaped_ = true;
    }
    reaped();
}

ChildEvent Child::next_event(Clock::time_point deadline) {
    if (terminated_) return *terminated_;
    constexpr std::size_t kChunk = 64 * 1024;
    while (out_.valid() || err_.valid()) {
        pollfd fds[2];
        nfds_t count = 0;
        UniqueFd* owners[2];
        // Alternate which pipe is served first so a busy one cannot starve the other.
        flip_ = !flip_;
        UniqueFd* order[2] = {flip_ ? &err_ : &out_, flip_ ? &out_ : &err_};
        for (UniqueFd* fd : order) {
            if (!fd->valid()) continue;
            fds[count] = pollfd{fd->get(), POLLIN, 0};
            owners[count++] = fd;
        }
        int timeout_ms = -1;
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return ChildEvent{ChildEvent::Kind::TimedOut, {}, {}};
            timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        int ready = ::poll(fds, count, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return wait_exit(deadline);
        }
        if (ready == 0) return ChildEvent{ChildEvent::Kind::TimedOut, {}, {}};
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            std::string chunk(kChunk, '\0');
            ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                owners[i]->reset();
                continue;
            }
            chunk.resize(static_cast<std::size_t>(n));
            bool is_out = owners[i] == &out_;
            return ChildEvent{
                is_out ? ChildEvent::Kind::Stdout : ChildEvent::Kind::Stderr, std::move(chunk), {}};
        }
    }
    return wait_exit(deadline);
}

ChildEvent Child::wait_exit(Clock::time_point deadline) {
    const pid_t pid = control_->pid_;
    for (;;) {
        siginfo_t info{};
        bool bounded = deadline != Clock::time_point::max();
        // Wait without reaping: the pid stays ours until the lock below is held.
        int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                          WEXITED | WNOWAIT | (bounded ? WNOHANG : 0));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0 && info.si_pid == 0) {
            if (Clock::now() >= deadline) return ChildEvent{ChildEvent::Kind::TimedOut, {}, {}};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        break;
    }
    std::optional<int> code;
    {
        std::lock_guard lock(control_->mutex_);
        int status = 0;
        if (wait_reap(pid, status) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
        control_->reaped_ = true;
    }
    reaped();
    terminated_ = ChildEvent{ChildEvent::Kind::Terminated, {}, code};
    return *terminated_;
}

}  // namespace reelkit
