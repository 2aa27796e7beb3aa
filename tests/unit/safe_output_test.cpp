/*
 * Exercises the output-safety helpers against a real filesystem. TempFile makes hidden temporaries
 * beside a final name, and a commit moves them into place under a Replace rule. Other tests cover
 * the removal of stale and live temporaries, output name reservations, and copy_into feeding a
 * temporary. Helpers fork a child that leaves a temporary behind, push timestamps into the past,
 * and impose a file-size limit, so that crashes, old leftovers and write failures can be produced
 * on demand. Symlinks, folders and an optional tmpfs mount stand in for names that are already
 * taken and for full disks.
 */
#include "utils/safe_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "test_support.h"
#include "utils/text.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Binary mode and truncation, so the file holds exactly `text`.
void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Expects the whole text to go out in a single write call.
void write_to_fd(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Sets a file's (or a link's own) modification time `secs` into the past.
void age(const fs::path& file, int secs) {
    // Index 0 is the access time and index 1 the modification time; both are set to the same past
    // moment.
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secs;
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW changes the link itself, so a symlink to a fresh target can still look
    // old.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// symlink_status counts a dangling link as present; with an error_code, a missing path gives false
// instead of throwing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A temporary left behind by a process that ended without cleaning up, as a killed host does:
// the file stays and its lock ends with the process.
fs::path temporary_of_a_dead_run(const fs::path& final_path) {
    // The pipe carries the temporary's path from the child back to the parent.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // If create fails, the child sends nothing and the parent's empty-path check fails the
        // test.
        auto temp = TempFile::create(final_path, "mp4.part");
        const std::string path = temp ? temp->path().string() : "";
        (void)!::write(pipe_fds[1], path.data(), path.size());
        ::_exit(0);  // no destructors run
    }
    ::close(pipe_fds[1]);
    std::string path;
    char chunk[512];
    // Reads until end of file, which comes only once the child has exited and closed its write
    // end.
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) path.append(chunk, n);
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(path.empty());
    return path;
}

// Checks the hidden ".<final name>.reelkit-…<suffix>" shape, the empty start, umask-based
// permissions, the hand-over on move, and removal on both destruction and discard.
TEST(TempFile, IsCreatedEmptyAndHiddenBesideItsFinalNameAndRemovedUnlessCommitted) {
    TempDir dir;
    const auto final_path = dir / "clip.mp4";
    fs::path made;
    {
        auto temp = TempFile::create(final_path, "mp4.part");
        ASSERT_TRUE(temp) << temp.error();
        made = temp->path();
        EXPECT_EQ(made.parent_path(), dir.path());
        const std::string name = made.filename().string();
        EXPECT_TRUE(name.starts_with(".clip.mp4.reelkit-")) << name;
        EXPECT_TRUE(name.ends_with(".mp4.part")) << name;
        EXPECT_EQ(fs::file_size(made), 0u);
        // The umask can only be read by setting it, so it is set to 0 and then put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(fs::status(made).permissions(), static_cast<fs::perms>(0666 & ~mask));

        // Moving hands the file over; the moved-from object leaves it alone.
        TempFile moved = std::move(*temp);
        EXPECT_EQ(moved.path(), made);
        EXPECT_TRUE(temp->path().empty());
        write_to_fd(moved.fd(), "partial");
    }
    // The moved-to object's destruction removed the partial file, and nothing ever appeared under
    // the final name.
    EXPECT_FALSE(entry_exists(made));
    EXPECT_FALSE(entry_exists(final_path));

    auto temp = TempFile::create(final_path, "mkv.part");
    ASSERT_TRUE(temp) << temp.error();
    made = temp->path();
    temp->discard();
    EXPECT_FALSE(entry_exists(made));
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The test expects each of these suffixes to be rejected.
    for (const char* bad : {"mp4", "part", "a/b.part"}) {
        EXPECT_FALSE(TempFile::create(final_path, bad)) << bad;
    }
    // A final name whose folder does not exist cannot get a temporary.
    EXPECT_FALSE(TempFile::create(dir.path() / "missing" / "clip.mp4", "mp4.part"));
}

// With Replace::Allowed, the link itself is swapped for the new file; its target keeps its old
// content.
TEST(TempFile, CommitReplacesASymlinkInsteadOfWritingThroughIt) {
    TempDir dir;
    write_text(dir / "elsewhere.mp4", "the user's video");
    fs::create_symlink(dir / "elsewhere.mp4", dir / "clip.mp4");

    fs::path made;
    {
        auto temp = TempFile::create(dir / "clip.mp4", "mp4.part");
        ASSERT_TRUE(temp) << temp.error();
        made = temp->path();
        write_to_fd(temp->fd(), "new output");
        auto committed = temp->commit(dir / "clip.mp4", Replace::Allowed);
        ASSERT_TRUE(committed) << committed.error();
        // The inner true means the file was put in place, and the temporary's path is then
        // emptied.
        EXPECT_TRUE(*committed);
        EXPECT_TRUE(temp->path().empty());
    }  // a committed temporary's end leaves the output alone
    EXPECT_FALSE(fs::is_symlink(dir / "clip.mp4"));
    EXPECT_EQ(test::slurp(dir / "clip.mp4"), "new output");
    EXPECT_EQ(test::slurp(dir / "elsewhere.mp4"), "the user's video");
    EXPECT_FALSE(entry_exists(made));
}

// Under Replace::Never, only a free name accepts the commit. Any existing entry, even a dangling
// link or a folder, keeps its type and content. A refused temporary stays until its owner ends.
TEST(TempFile, ReplaceNeverLeavesWhateverHoldsTheName) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& final_path);
        bool committed;
    } cases[] = {
        {"free name", [](const fs::path&) {}, true},
        {"existing file", [](const fs::path& p) { write_text(p, "older video"); }, false},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere.mp4", p); }, false},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto final_path = dir / "clip.mp4";
        c.make(final_path);
        const auto before = fs::symlink_status(final_path).type();
        fs::path made;
        {
            auto temp = TempFile::create(final_path, "mp4.part");
            ASSERT_TRUE(temp) << temp.error();
            made = temp->path();
            write_to_fd(temp->fd(), "new output");
            auto committed = temp->commit(final_path, Replace::Never);
            ASSERT_TRUE(committed) << committed.error();
            EXPECT_EQ(*committed, c.committed);
            EXPECT_EQ(entry_exists(made), !c.committed);
        }
        EXPECT_FALSE(entry_exists(made));
        if (c.committed) {
            EXPECT_EQ(test::slurp(final_path), "new output");
        } else {
            EXPECT_EQ(fs::symlink_status(final_path).type(), before);
            if (before == fs::file_type::regular) {
                EXPECT_EQ(test::slurp(final_path), "older video");
            }
        }
    }
}

// A component can hold at most 255 bytes, so a long final name must be shortened without splitting
// a multibyte character. For example, the é case is 250 bytes of two-byte characters plus ".mp4",
// so only whole é's may be dropped.
TEST(TempFile, LongFinalNamesGiveNamesThatFit) {
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string final_name;
        const char* suffix;
    } cases[] = {
        {"clip.mp4", "mp4.part"},
        {std::string(251, 'a') + ".mp4", "mp4.part"},
        {[&] {
             std::string name;
             while (name.size() < 250) name += e_acute;
             return name + ".mp4";
         }(),
         "mkv.part"},
        {[] {
             std::string name;
             while (name.size() < 248) name += "\xF0\x9F\x8E\xAC";  // four-byte sequences
             return name + ".mov";
         }(),
         "mp4.part"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final_name.size());
        auto temp = TempFile::create(dir / c.final_name, c.suffix);
        ASSERT_TRUE(temp) << temp.error();
        const std::string name = temp->path().filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(is_valid_utf8(name)) << name;
        EXPECT_TRUE(name.ends_with(std::string(".") + c.suffix)) << name;
        // The commit still targets the full, untruncated final name.
        auto committed = temp->commit(dir / c.final_name, Replace::Never);
        ASSERT_TRUE(committed) << committed.error();
        EXPECT_TRUE(*committed);
        EXPECT_TRUE(fs::is_regular_file(dir / c.final_name));
    }
}

// Only a temporary whose lock died with its process and which is old enough is removed. A young
// orphan stays, a still-held temporary stays even when aged, and entries that merely share the
// pattern stay.
TEST(StaleTemporaries, OnlyUnheldOldTemporariesAreRemoved) {
    TempDir dir;
    const fs::path dead = temporary_of_a_dead_run(dir / "dead.mp4");
    const fs::path just_made = temporary_of_a_dead_run(dir / "young.mp4");
    auto held = TempFile::create(dir / "running.mp4", "mp4.part");
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(entry_exists(dead));
    ASSERT_TRUE(entry_exists(just_made));

    // Names a user or another program may have made; none is a temporary of this scheme.
    const std::string token = fs::path(dead).filename().string().substr(std::strlen(".dead.mp4."));
    for (const char* name : {"x.mp4.part", ".x.mp4.part", "clip.mp4"}) write_text(dir / name, "");
    write_text(dir / ("x.mp4." + token), "");
    write_text(dir / "target.mp4", "");
    fs::create_symlink(dir / "target.mp4", dir / (".link.mp4." + token));
    fs::create_directory(dir / (".folder.mp4." + token));

    for (const auto& name : test::sorted_names_in(dir.path())) {
        // Every entry except just_made is made an hour old, including the held temporary and the
        // decoys.
        if (dir / name != just_made) age(dir / name, 3600);
    }
    const auto before = test::sorted_names_in(dir.path());
    remove_stale_temporaries(dir.path());

    auto expected = before;
    // The dead run's temporary is the only entry expected to go.
    std::erase(expected, dead.filename().string());
    EXPECT_EQ(test::sorted_names_in(dir.path()), expected);
    EXPECT_TRUE(entry_exists(held->path()));
    EXPECT_TRUE(entry_exists(just_made));

    remove_stale_temporaries(dir / "missing");  // nothing to list: nothing happens
}

// remove_live_temporaries deletes the files of TempFile objects still alive, while those objects
// keep existing.
TEST(LiveTemporaries, InterruptCleanUpRemovesEveryHeldTemporary) {
    TempDir dir;
    std::vector<TempFile> held;
    for (const char* name : {"a.mp4", "b.mov", "c.avi"}) {
        auto temp = TempFile::create(dir / name, "mp4.part");
        ASSERT_TRUE(temp) << temp.error();
        held.push_back(std::move(*temp));
    }
    held.erase(held.begin() + 1);  // no longer held, already gone
    write_text(dir / "finished.mp4", "kept");

    remove_live_temporaries();
    // Only the ordinary file is left; the erased "b" temporary had already been removed by its own
    // destructor.
    EXPECT_EQ(test::sorted_names_in(dir.path()), std::vector<std::string>{"finished.mp4"});
    // The owners' later clean-up finds nothing left to do, and a commit says why it cannot.
    auto committed = held.front().commit(dir / "a.mp4", Replace::Allowed);
    ASSERT_FALSE(committed);
    // The commit fails because the file is gone, and it reports ENOENT's text.
    EXPECT_EQ(committed.error(), std::strerror(ENOENT));
}

// Reservations count up with "_2", "_3" and so on while earlier ones are held. A name is freed
// only when its reservation object ends.
TEST(NameReservations, ConcurrentJobsNeverGetTheSameName) {
    TempDir dir;
    const auto wanted = dir / "clip.mp4";
    {
        auto first = reserve_output_name(wanted, false);
        auto second = reserve_output_name(wanted, false);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->path(), wanted);
        EXPECT_EQ(second->path(), dir / "clip_2.mp4");
        // The same name spelt differently is the same reservation.
        auto third = reserve_output_name(dir.path() / "." / "clip.mp4", false);
        ASSERT_TRUE(third);
        EXPECT_EQ(third->path().filename(), "clip_3.mp4");

        NameReservation moved = std::move(*first);
        // The move keeps clip.mp4 reserved under its new owner, so the next request gets "_4".
        EXPECT_EQ(reserve_output_name(wanted, false)->path(), dir / "clip_4.mp4");
    }
    // Released: the wanted name is free again.
    EXPECT_EQ(reserve_output_name(wanted, false)->path(), wanted);

    std::vector<std::optional<NameReservation>> reserved(8);
    {
        // The jthreads join when this scope closes, so every slot is filled before the check.
        std::vector<std::jthread> jobs;
        for (auto& slot : reserved) {
            jobs.emplace_back([&slot, &wanted] {
                auto got = reserve_output_name(wanted, false);
                if (got) slot.emplace(std::move(*got));
            });
        }
    }
    std::set<fs::path> names;
    for (const auto& r : reserved) {
        ASSERT_TRUE(r);
        names.insert(r->path());
    }
    // Eight distinct paths show that no two threads raced to the same name.
    EXPECT_EQ(names.size(), reserved.size());
}

// existing_ok lets an existing file or link, even a dangling one, be reused, but a folder is
// always skipped. The caller's rule can mark more names as taken. For example, "free.mp4" with the
// rule skips free.mp4 and free_2.mp4 and lands on free_3.mp4.
TEST(NameReservations, ExistingEntriesAndTheCallersRuleDecideWhatIsTaken) {
    TempDir dir;
    write_text(dir / "file.mp4", "");
    fs::create_symlink("nowhere", dir / "link.mp4");
    fs::create_directory(dir / "folder.mp4");
    const auto mine = [&](const fs::path& p) {
        return p == dir / "free.mp4" || p == dir / "free_2.mp4";
    };
    struct Case {
        const char* wanted;
        bool existing_ok;
        bool use_rule;
        const char* reserved;
    } cases[] = {
        {"file.mp4", false, false, "file_2.mp4"},    {"file.mp4", true, false, "file.mp4"},
        {"link.mp4", false, false, "link_2.mp4"},    {"link.mp4", true, false, "link.mp4"},
        {"folder.mp4", true, false, "folder_2.mp4"}, {"free.mp4", false, false, "free.mp4"},
        {"free.mp4", true, true, "free_3.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wanted) + (c.existing_ok ? " existing ok" : "") +
                     (c.use_rule ? " with rule" : ""));
        // Each reservation ends with its loop pass, so an earlier case does not hold a name
        // against a later one.
        auto reserved = c.use_rule ? reserve_output_name(dir / c.wanted, c.existing_ok, mine)
                                   : reserve_output_name(dir / c.wanted, c.existing_ok);
        ASSERT_TRUE(reserved) << reserved.error();
        EXPECT_EQ(reserved->path(), dir / c.reserved);
    }

    // A rule that takes every name exhausts the candidates and ends in an error.
    auto none = reserve_output_name(dir / "clip.mp4", false, [](const fs::path&) { return true; });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No free file name for " + (dir / "clip.mp4").string());
}

// A file-size limit for the current process; the host ignores SIGXFSZ so that writes past the
// limit fail with EFBIG instead of ending the process.
class FileSizeLimit {
  public:
    // Lowers only the soft limit, after saving both the limit and the previous SIGXFSZ handler.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Puts back the limit and the handler in the reverse of the order they were set.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    // Not copyable, so the saved values are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

class CopyInto : public ::testing::Test {
  protected:
    // Varied content, so that a copy that skips or repeats a chunk shows.
    fs::path make_source(std::size_t bytes, fs::perms perms = fs::perms(0640)) {
        std::string content(bytes, '\0');
        // The i/4099 term shifts the byte pattern every 4099 bytes, so it does not repeat in step
        // with power-of-two chunk sizes. For example, byte 1 is 7 and byte 4099 is (28693 + 1) mod
        // 256 = 22.
        for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 7 + i / 4099));
        write_text(source, content);
        fs::permissions(source, perms);
        return source;
    }

    // Copies into a temporary for `final_path` and commits it when the copy succeeded.
    Status copy_and_commit(const fs::path& final_path, const std::function<bool()>& cancelled) {
        auto temp = TempFile::create(final_path, "mp4.part");
        if (!temp) return fail(temp.error());
        if (auto copied = copy_into(source, *temp, cancelled); !copied) return copied;
        auto committed = temp->commit(final_path, Replace::Never);
        if (!committed) return fail(committed.error());
        return {};
    }

    TempDir dir;
    fs::path source = dir / "source.mp4";
};

TEST_F(CopyInto, CopiesContentAndPermissionBits) {
    make_source(9 << 20);  // more than two chunks
    int asked = 0;
    // ++asked stays positive, so the callback never cancels; the count only proves that it was
    // asked.
    auto copied = copy_and_commit(dir / "copy.mp4", [&] { return ++asked < 0; });
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(test::slurp(dir / "copy.mp4") == test::slurp(source));
    // The copy takes the source's 0640 rather than the umask-based mode of a new temporary.
    EXPECT_EQ(fs::status(dir / "copy.mp4").permissions(), fs::perms(0640));
}

TEST_F(CopyInto, FailuresLeaveNothingUnderTheFinalName) {
    make_source(3 << 20);
    // A callback that always cancels makes the copy report "cancelled".
    auto cancelled = copy_and_commit(dir / "cancelled.mp4", [] { return true; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");

    fs::remove(source);
    // An empty cancel callback is passed here; with the source removed, the copy fails with
    // ENOENT.
    auto missing = copy_and_commit(dir / "missing.mp4", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));

    make_source(3 << 20);
    {
        // A 1 MiB limit against a 3 MiB source makes a write fail with EFBIG; the limit ends with
        // this scope.
        FileSizeLimit limit(1 << 20);
        auto too_large = copy_and_commit(dir / "too_large.mp4", {});
        ASSERT_FALSE(too_large);
        EXPECT_EQ(too_large.error(), std::strerror(EFBIG));
    }
    // None of the three failures left a temporary or a final file behind.
    EXPECT_EQ(test::sorted_names_in(dir.path()), std::vector<std::string>{"source.mp4"});
}

TEST_F(CopyInto, FullDiskFailsCleanly) {
    make_source(3 << 20);
    // A 1 MiB tmpfs is smaller than the 3 MiB source, so the copy runs out of space; the test is
    // skipped where mounting is not permitted.
    const auto small = test::ScopedMount::tmpfs(dir / "small", "size=1m");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    auto full = copy_and_commit(dir / "small" / "copy.mp4", {});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), std::strerror(ENOSPC));
    EXPECT_TRUE(fs::is_empty(dir / "small"));
}

}  // namespace
}  // namespace reelkit
