/*
 * Implements the shared test helpers: unique temporary folders, runs of external programs with
 * collected output, ffmpeg-made sample videos, folder listings and temporary-file checks, and
 * scoped mounts. `HostProcess` spawns the binary with "--stdio" and exchanges newline-terminated
 * JSON with it over two pipes. Every parsed output line is appended to `lines`. `answer_for`
 * searches `lines` first and files the events it reads while waiting into `events`. `wait` closes
 * stdin, drains output to its end and then reaps the child.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

// The process environment, copied entry by entry into the child's environment in the `HostProcess`
// constructor.
extern char** environ;

namespace reelkit::test {

// When the drawn name already exists, `create_directory` returns false, so another random number
// is drawn and the loop tries again.
TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("reelkit-test-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(path_, ec)) break;
    }
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Uses the throwing iterator, so a missing folder raises `filesystem_error` here, unlike
// `names_in` and `temporaries_in`.
std::vector<std::string> sorted_names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Signal 0 only tests whether the pid exists. ESRCH means it is gone; any other error, such as
// EPERM, means it exists, so the result is false.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter follows ") " after the command name, and the name itself may contain ')',
    // hence the search from the end. In "42 (a) b) Z 1", the last ')' is followed by a space and
    // then 'Z'.
    auto name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'Z';
}

// The mount point is created first. `mounted()` is true only when `mount` returned 0, which
// normally needs privileges.
ScopedMount ScopedMount::bind(const std::filesystem::path& source,
                              const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    return ScopedMount(at, ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0);
}

ScopedMount ScopedMount::tmpfs(const std::filesystem::path& at, const std::string& options) {
    std::filesystem::create_directories(at);
    return ScopedMount(at, ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0);
}

// MNT_DETACH detaches the mount even while files on it are still open.
ScopedMount::~ScopedMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    return slurp(a) == slurp(b);
}

// Keeps names that start with ".", end with ".part" and contain ".reelkit-". A missing folder
// gives an empty list.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".part") &&
            name.find(".reelkit-") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

bool has_temporary_for(const std::filesystem::path& folder, const std::string& final_name) {
    for (const auto& name : temporaries_in(folder)) {
        // For a final name "slow.mp4", this matches any temporary starting ".slow.mp4.reelkit-".
        if (name.starts_with("." + final_name + ".reelkit-")) return true;
    }
    return false;
}

// A name containing '/' is returned unchanged. Otherwise each PATH entry is tried in order, with
// empty entries skipped, and "/usr/bin:/bin" is used when PATH is unset. With no executable match,
// the bare name comes back.
std::filesystem::path which(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

CommandOutput run_command(const std::string& program, const std::vector<std::string>& args) {
    CommandOutput result;
    auto child = spawn_process(which(program), args);
    // When the spawn fails, `err` holds the reason and `exit_code` stays empty.
    if (!child) {
        result.err = child.error();
        return result;
    }
    // Output chunks are appended in arrival order; the first event that is neither stdout nor
    // stderr supplies the exit code and ends the run.
    for (;;) {
        auto event = child->next_event();
        if (event.kind == ChildEvent::Kind::Stdout) {
            result.out += event.data;
        } else if (event.kind == ChildEvent::Kind::Stderr) {
            result.err += event.data;
        } else {
            result.exit_code = event.exit_code;
            return result;
        }
    }
}

void make_video(const std::filesystem::path& out, const std::vector<std::string>& options) {
    // "-y" lets a rerun overwrite an existing output; the output path always goes last.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out.string());
    auto result = run_command("ffmpeg", args);
    // `ASSERT_EQ` returns only from `make_video`, so the caller continues after recording the
    // failure.
    ASSERT_EQ(result.exit_code, 0) << "ffmpeg could not make " << out << ": " << result.err;
}

std::vector<std::string> lavfi_av(double seconds, int rate) {
    // `std::to_string` on a double gives six decimals, so 6.0 becomes "6.000000", which ffmpeg
    // accepts as a duration. The video is input 0 and the sine audio is input 1.
    std::string d = std::to_string(seconds);
    return {
        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=" + std::to_string(rate) + ":duration=" + d,
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d};
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path install_binary_copy(const std::filesystem::path& dir) {
    auto target = dir / "reelkit";
    // Replaces any earlier copy, so a directory can be reused.
    std::filesystem::copy_file(REELKIT_BINARY, target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

HostProcess::HostProcess(std::filesystem::path binary, std::vector<std::string> env_overrides) {
    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; `dup2` onto descriptors 0 and 1
    // clears that flag on the copies the child uses. stderr is inherited unchanged.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<std::string> env_text;
    auto overridden = [&](std::string_view entry) {
        for (const auto& extra : env_overrides) {
            // The prefix includes the '=', so "PATH=/x" drops the inherited "PATH=" entry and not,
            // for example, "PATHEXT=". An override without '=' gives npos + 1 == 0, an empty
            // prefix that matches every entry.
            auto name = extra.substr(0, extra.find('=') + 1);
            if (entry.starts_with(name)) return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e)) env_text.emplace_back(*e);
    }
    // Overrides are appended after the inherited entries that survive the filter.
    for (auto& extra : env_overrides) env_text.push_back(extra);
    std::vector<char*> envp;
    // `envp` points into the strings of `env_text`, which must stay alive until `posix_spawn`
    // returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = binary.string();
    std::string flag = "--stdio";
    char* argv[] = {bin.data(), flag.data(), nullptr};
    // On failure, `pid_` is set to -1 so that `signal`, `wait` and the destructor leave the
    // process alone.
    if (::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << bin;
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
}

// Closing stdin comes first. A child still running (`wait` has not reset `pid_`) is killed and
// then reaped, so no zombie outlives the object.
HostProcess::~HostProcess() {
    close_stdin();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
}

// Appends the newline that ends a request and loops because `write` may accept only part of the
// data.
void HostProcess::send(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(in_fd_, p, left);
        if (n <= 0) {
            ADD_FAILURE() << "write to host failed";
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void HostProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

// Safe to call repeatedly; the first close gives the host end of input.
void HostProcess::close_stdin() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
}

// A complete line already buffered is returned before any further read. Non-JSON text is still
// stored in `lines` and returned as a discarded value after the expectation fails.
std::optional<json> HostProcess::next(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            json value = json::parse(line, nullptr, false);
            EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
            lines.push_back(value);
            return value;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_fd_, POLLIN, 0};
        // A poll timeout or error loops back, where the deadline check ends the wait.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        // A read of 0 means the host closed its output (end of file).
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

json HostProcess::answer_for(const json& id, std::chrono::seconds timeout) {
    // An answer may have been read already, while waiting for another one.
    for (const auto& line : lines) {
        // Answers are told apart from events by having no "event" key and carrying the matching
        // id.
        if (!line.contains("event") && line.value("id", json()) == id) return line;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // `duration_cast` to seconds truncates, so 0.9 s left would become 0 and `next` would give
        // up at once; the extra second prevents that.
        auto line = next(std::chrono::duration_cast<std::chrono::seconds>(
            deadline - std::chrono::steady_clock::now() + std::chrono::seconds(1)));
        // End of output or a timeout inside `next` both stop the search.
        if (!line) break;
        if (line->contains("event")) {
            events.push_back(*line);
        } else if (line->value("id", json()) == id) {
            return *line;
        }
    }
    ADD_FAILURE() << "no answer for id " << id.dump();
    // A failed search still returns, with a null JSON value.
    return json();
}

// Closing stdin lets the host finish, and draining until `next` returns nullopt reads its output
// through to the end before reaping. `pid_` is reset so the destructor sends no SIGKILL.
std::optional<int> HostProcess::wait() {
    close_stdin();
    while (next(std::chrono::seconds(120))) {
    }
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

}  // namespace reelkit::test
