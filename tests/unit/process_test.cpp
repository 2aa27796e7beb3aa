/*
 * Tests spawn_process and the Child event loop, then Launcher and tool_path_arg, which resolve,
 * limit and feed the bundled ffmpeg and ffprobe. collect drains a child's events until the final
 * one, so most tests just check the gathered output and exit code. The process tests cover what a
 * child receives and keeps: verbatim arguments, both output streams with no blocking, no stray
 * descriptors, default signal state, and death with its starting thread. They also cover killing,
 * deadlines, reaping and start errors. The Launcher tests cover lookup order, the allow-list of
 * tools, the concurrent process limit with cancellation, and how paths are passed so that they are
 * read as local files.
 */
#include "lib/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "lib/launcher.h"
#include "scoped_env.h"
#include "test_support.h"
#include "utils/ffmpeg_args.h"

namespace reelkit {
namespace {

using test::TempDir;

// Output gathered from one child; code stays empty when the child ended without an exit code, as
// when it was killed.
struct Collected {
    std::string out, err;
    std::optional<int> code;
};

// Blocks on next_event with no deadline. Any event that is neither Stdout nor Stderr is taken as
// the end and its exit_code is kept.
Collected collect(Child& child) {
    Collected c;
    for (;;) {
        auto e = child.next_event();
        if (e.kind == ChildEvent::Kind::Stdout)
            c.out += e.data;
        else if (e.kind == ChildEvent::Kind::Stderr)
            c.err += e.data;
        else {
            c.code = e.exit_code;
            return c;
        }
    }
}

TEST(Process, DeliversBothStreamsAndExitCode) {
    auto child = spawn_process("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
    ASSERT_TRUE(child) << child.error();
    auto c = collect(*child);
    EXPECT_EQ(c.out, "out");
    EXPECT_EQ(c.err, "err");
    EXPECT_EQ(c.code, 3);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
    // Each argument goes straight into the exec call, so echo prints the shell syntax literally
    // and joins the arguments with single spaces.
    auto child = spawn_process("/bin/echo", {"$HOME", "a b", "; rm -rf /", "`id`"});
    ASSERT_TRUE(child);
    EXPECT_EQ(collect(*child).out, "$HOME a b ; rm -rf / `id`\n");
}

TEST(Process, MegabytesOnStderrWhileStdoutIsSilentDoNotBlock) {
    // 8 MiB on stderr then a line on stdout: a reader that drained only stdout would hang.
    auto child = spawn_process("/bin/sh", {"-c", "head -c 8388608 /dev/zero >&2; echo done"});
    ASSERT_TRUE(child);
    auto c = collect(*child);
    // All 8388608 bytes must arrive, not just enough to unblock the child.
    EXPECT_EQ(c.err.size(), 8388608u);
    EXPECT_EQ(c.out, "done\n");
    EXPECT_EQ(c.code, 0);
}

TEST(Process, InheritsNoOtherDescriptors) {
    // A descriptor opened without close-on-exec must still stay out of the child.
    int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int leaked = 57;  // far above what the child itself opens
    // dup2 leaves close-on-exec off on the new descriptor, so only the spawner's own closing can
    // keep it out of the child.
    ASSERT_EQ(::dup2(opened, leaked), leaked);
    ::close(opened);
    // The copy is closed right after spawning, so the only way it can appear in the listing is by
    // being inherited.
    auto child = spawn_process("/bin/ls", {"/proc/self/fd"});
    ::close(leaked);
    ASSERT_TRUE(child);
    auto c = collect(*child);
    // ls itself opens one descriptor to read the folder.
    std::istringstream names(c.out);
    std::set<int> fds;
    for (std::string n; names >> n;) fds.insert(std::stoi(n));
    // Only the standard streams are expected, plus at most the descriptor ls uses to read its
    // folder.
    fds.erase(0), fds.erase(1), fds.erase(2);
    EXPECT_LE(fds.size(), 1u) << c.out;
    EXPECT_FALSE(fds.contains(leaked));
}

TEST(Process, KillFromAnotherThreadEndsWithoutExitCode) {
    auto child = spawn_process("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    // The handle is shared with another thread, so kill can run while collect is blocked in
    // next_event.
    auto handle = child->handle();
    std::thread killer([handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(handle->kill());
    });
    auto c = collect(*child);
    killer.join();
    // A child ended by a signal reports no exit code.
    EXPECT_FALSE(c.code.has_value());
    // After the child is reaped a kill is a no-op, never a signal to a reused pid.
    EXPECT_TRUE(handle->kill());
}

TEST(Process, DeadlineReportsTimeoutAndDroppingTheChildReapsIt) {
    pid_t pid = 0;
    {
        auto child = spawn_process("/bin/sleep", {"30"});
        ASSERT_TRUE(child);
        pid = child->handle()->pid();
        auto e =
            child->next_event(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        // The 50 ms deadline passes while sleep still runs, so next_event returns TimedOut instead
        // of an exit.
        EXPECT_EQ(e.kind, ChildEvent::Kind::TimedOut);
    }
    // Reaped: no zombie of ours is left under that pid.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    // ECHILD means the pid is no longer a child of this process, so destroying Child reaped it.
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ProgramsThatCannotRunAreClearErrors) {
    TempDir dir;
    std::ofstream(dir / "plain.txt") << "echo never";
    struct Case {
        std::filesystem::path program;
        std::string reason;
    } cases[] = {
        {"/nonexistent/tool", "No such file or directory"},
        {dir / "plain.txt", "Permission denied"},  // not executable
        {dir.path(), "Permission denied"},         // a folder
    };
    for (const auto& c : cases) {
        auto child = spawn_process(c.program, {});
        ASSERT_FALSE(child) << c.program;
        // The error joins the program path and the system's reason as "cannot start <path>:
        // <reason>".
        EXPECT_EQ(child.error(), "cannot start " + c.program.string() + ": " + c.reason);
    }
}

TEST(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    // The host ignores SIGPIPE and SIGXFSZ and blocks SIGINT and SIGTERM; a tool must see none
    // of that.
    struct sigaction ignore {};
    // SIGPIPE and SIGXFSZ are set to ignored and their previous actions saved, so they can be
    // restored once the child is started.
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    struct sigaction old_xfsz {};
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    ::sigaction(SIGXFSZ, &ignore, &old_xfsz);
    sigset_t stops;
    sigset_t old_mask;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
    // The child is started while the altered signal state is in force, and grep reports the
    // child's own blocked and ignored sets. Everything is restored right after.
    auto child = spawn_process("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
    ASSERT_TRUE(child) << child.error();
    // Both masks are all zeros: nothing blocked or ignored reaches the tool.
    EXPECT_EQ(collect(*child).out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Process, ChildDiesWithTheThreadThatStartedIt) {
    std::optional<Child> child;
    // The child is started on a thread that is joined before collect runs, so the thread has
    // already ended when its events are read.
    std::thread([&] {
        auto started = spawn_process("/bin/sleep", {"60"});
        if (started) child.emplace(std::move(*started));
    }).join();
    ASSERT_TRUE(child);
    auto c = collect(*child);  // would take a minute if the child had survived its thread
    // No exit code: the child was ended by a signal, not by sleep finishing.
    EXPECT_FALSE(c.code.has_value());
}

TEST(Launcher, PrefersTheToolBesideTheExecutableThenPath) {
    TempDir dir;
    test::write_script(dir / "ffmpeg", "echo beside");
    Launcher beside{dir.path()};
    // A tool present in the given folder is taken from there; ffprobe is absent from it and so
    // comes from PATH.
    EXPECT_EQ(*beside.resolve("ffmpeg"), dir / "ffmpeg");
    EXPECT_EQ(beside.resolve("ffprobe")->filename(), "ffprobe");  // from PATH
    Launcher plain{"/nonexistent"};
    // With a folder that does not exist, resolution falls back to PATH, here a folder named bin.
    EXPECT_EQ(plain.resolve("ffmpeg")->parent_path().filename(), "bin");
}

TEST(Launcher, OnlyTheShippedToolsCanBeStarted) {
    Launcher launcher{};
    // spawn accepts only the shipped tool names; any other name fails before a process is started.
    auto other = launcher.spawn("sh", {"-c", "true"});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "sh is not a shipped executable");
}

TEST(Launcher, ReportsAToolThatCannotBeFound) {
    TempDir dir;
    // PATH points at the empty temp folder, and the launcher folder has no ffprobe either. The
    // optional lets PATH be restored by reset before the assertions run.
    std::optional<test::ScopedEnv> path(std::in_place, "PATH", dir.path().string());
    auto missing = Launcher{dir.path()}.spawn("ffprobe", {});
    path.reset();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "ffprobe not found: it is neither beside the application nor on PATH");
}

TEST(Launcher, ToolsBeyondTheLimitWaitForASlotAndCanGiveUp) {
    TempDir dir;
    // A script that keeps sleeping holds its process slot until its Child is destroyed.
    test::write_script(dir / "ffmpeg", "exec sleep 60");
    Launcher launcher{dir.path()};
    std::vector<Child> running;
    for (std::size_t i = 0; i < tool_process_limit(); ++i) {
        auto child = launcher.spawn("ffmpeg", {});
        ASSERT_TRUE(child) << child.error();
        running.push_back(std::move(*child));
    }
    int asked = 0;
    // With every slot taken, spawn waits and calls the callback; it returns true on the third
    // call, so spawn gives up with "cancelled".
    auto waiting = launcher.spawn("ffmpeg", {}, [&] { return ++asked == 3; });
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), "cancelled");
    EXPECT_EQ(asked, 3);

    running.pop_back();  // killed and reaped: its slot is free again
    auto next = launcher.spawn("ffmpeg", {});
    EXPECT_TRUE(next) << next.error();
}

TEST(Launcher, PathsReachTheToolsOnlyAsLocalFiles) {
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"/abs/clip.mp4", "/abs/clip.mp4"},
        {"-y.mp4", "file:-y.mp4"},
        {"http://example.invalid/x.mp4", "file:http://example.invalid/x.mp4"},
        {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},
        {"dir/clip.mp4", "file:dir/clip.mp4"},
    };
    // Absolute paths pass unchanged; relative ones get a "file:" prefix, so a leading dash, a
    // protocol name or a concat list is read as a local file name.
    for (const auto& c : cases) EXPECT_EQ(tool_path_arg(c.path), c.expected) << c.path;
}

TEST(Launcher, FfprobeReadsAPathThatLooksLikeAnOptionOrProtocolAsAFile) {
    TempDir dir;
    std::filesystem::create_directories(dir / "http:");
    test::make_video(dir / "http:" / "-clip.mp4",
                     {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1"});
    auto saved = std::filesystem::current_path();
    for (auto [cwd, relative] :
         {std::pair{dir.path(), "http:/-clip.mp4"}, std::pair{dir / "http:", "-clip.mp4"}}) {
        std::filesystem::current_path(cwd);
        auto probe =
            test::run_command("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "csv=p=0", tool_path_arg(relative)});
        // Exit 0 shows ffprobe opened each path as a file; EXPECT rather than ASSERT lets the loop
        // reach the restore of the working folder.
        EXPECT_EQ(probe.exit_code, 0) << relative << ": " << probe.err;
    }
    std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace reelkit
