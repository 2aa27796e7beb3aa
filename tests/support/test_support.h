#pragma once
// Shared helpers for tests: temporary folders, running tools, generating small videos and
// talking to the headless host.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/process.h"

namespace reelkit::test {

using json = nlohmann::json;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct CommandOutput {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Runs a program (absolute path or found on PATH) to its end.
CommandOutput run_command(const std::string& program, const std::vector<std::string>& args);

// Generates a short test video with ffmpeg: `inputs_and_codecs` go between the common head
// and the output path. Fails the calling test on error.
void make_video(const std::filesystem::path& out, const std::vector<std::string>& options);

// Common sources: 2 s of testsrc (+ sine audio) at 160x120.
std::vector<std::string> lavfi_av(double seconds = 2.0, int rate = 10);

std::string slurp(const std::filesystem::path& file);
// Every entry of `folder`, sorted, hidden ones included.
std::vector<std::string> sorted_names_in(const std::filesystem::path& folder);

// No such process any more, or only its zombie (reaped by whoever adopted it).
bool process_gone(pid_t pid);

// A file system mounted for one test (a bind mount of `source`, or a small tmpfs) and
// unmounted when the scope ends; mounted() is false where mounting is not allowed.
class ScopedMount {
  public:
    static ScopedMount bind(const std::filesystem::path& source, const std::filesystem::path& at);
    static ScopedMount tmpfs(const std::filesystem::path& at, const std::string& options);
    ScopedMount(ScopedMount&& other) noexcept
        : at_(std::move(other.at_)), mounted_(std::exchange(other.mounted_, false)) {}
    ScopedMount& operator=(ScopedMount&&) = delete;
    ~ScopedMount();
    bool mounted() const { return mounted_; }

  private:
    ScopedMount(std::filesystem::path at, bool mounted) : at_(std::move(at)), mounted_(mounted) {}
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Whether two files hold the same bytes (compared without printing them).
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Names of the temporaries in `folder` (".<final name>.reelkit-<token>.<suffix>.part"), and
// whether one for `final_name` is among them.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);
bool has_temporary_for(const std::filesystem::path& folder, const std::string& final_name);
std::filesystem::path which(const std::string& name);

// Copies the reelkit binary into `dir`, so that tools placed beside it are found first.
std::filesystem::path install_binary_copy(const std::filesystem::path& dir);
// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

// build/reelkit --stdio with a pipe on its standard input.
class HostProcess {
  public:
    explicit HostProcess(std::filesystem::path binary = REELKIT_BINARY,
                         std::vector<std::string> env_overrides = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    void send(const std::string& line);
    void close_stdin();
    // Next output line parsed as JSON; nullopt at end of output or after `timeout`.
    std::optional<json> next(std::chrono::seconds timeout = std::chrono::seconds(120));
    // Reads until the answer for `id` arrives; events seen on the way are kept in `events`.
    json answer_for(const json& id, std::chrono::seconds timeout = std::chrono::seconds(300));
    // Waits for the process to end; returns its exit code (none when a signal ended it).
    std::optional<int> wait();

    pid_t pid() const { return pid_; }
    void signal(int sig) const;

    std::vector<json> events;
    std::vector<json> lines;  // everything read, in order

  private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
};

}  // namespace reelkit::test
