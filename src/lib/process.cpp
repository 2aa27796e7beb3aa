#include "lib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace reelkit {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// posix_spawn attributes and file actions, destroyed on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot create pipe: " + errno_text(errno));
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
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
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out->second.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err->second.get(), 2);
#if defined(__APPLE__)
    short flags = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    // Whatever another thread opened without O_CLOEXEC stays out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    short flags = 0;
#endif
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(
        &setup.attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &setup.actions, &setup.attr, argv.data(),
                           environ);
    if (rc != 0) return fail("cannot start " + program.string() + ": " + errno_text(rc));
    // The child holds its own copies of the write ends; ours must close so reads see EOF.
    out->second.reset();
    err->second.reset();
    return Child(std::make_shared<ProcessControl>(pid), std::move(out->first),
                 std::move(err->first));
}

Child::~Child() {
    if (!control_ || terminated_) return;
    std::lock_guard lock(control_->mutex_);
    if (control_->reaped_) return;
    ::kill(control_->pid_, SIGKILL);
    int status = 0;
    while (::waitpid(control_->pid_, &status, 0) < 0 && errno == EINTR) {
    }
    control_->reaped_ = true;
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
        pid_t got;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
        control_->reaped_ = true;
    }
    terminated_ = ChildEvent{ChildEvent::Kind::Terminated, {}, code};
    return *terminated_;
}

}  // namespace reelkit
