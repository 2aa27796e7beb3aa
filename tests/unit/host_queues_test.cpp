// The bounded queues of the platform layer: tool slots, worker pools, and the line reader and
// writer of the stdio host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "convert_fixtures.h"
#include "lib/line_reader.h"
#include "lib/line_writer.h"
#include "lib/slot_gate.h"
#include "lib/worker_pool.h"

namespace reelkit {
namespace {

using test::wait_until;

// With the only slot held, two threads queue in a known order, because waiting() confirms each
// wait before the next thread starts. Freeing the slot must wake A first. A gives its slot back as
// its lambda ends, which then lets B in.
TEST(SlotGate, FreedSlotsGoToWaitersInArrivalOrder) {
    SlotGate gate(1);
    // acquire() without arguments blocks until a slot is free; here the slot is free, so it
    // returns at once.
    std::optional<SlotGate::Slot> held = gate.acquire();
    ASSERT_TRUE(held);
    std::mutex mutex;
    std::string order;
    auto waiter = [&](char name) {
        return std::thread([&, name] {
            auto slot = gate.acquire();
            std::lock_guard lock(mutex);
            // Appending under the mutex keeps the order string intact even though the two threads
            // finish close together.
            order += name;
        });
    };
    std::thread first = waiter('A');
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 1; }));
    std::thread second = waiter('B');
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 2; }));
    // Destroying the held Slot returns it to the gate.
    held.reset();
    first.join();
    second.join();
    EXPECT_EQ(order, "AB");
}

// While it waits, acquire(pred) keeps asking the predicate and gives up once it returns true. Here
// the second ask says stop, so no slot is handed out and the waiter leaves the count.
TEST(SlotGate, AnAbandonedWaitLeavesTheQueueAndKeepsNoSlot) {
    SlotGate gate(1);
    std::optional<SlotGate::Slot> held = gate.acquire();
    int asked = 0;
    EXPECT_FALSE(gate.acquire([&] { return ++asked == 2; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(gate.waiting(), 0u);
    held.reset();
    EXPECT_TRUE(gate.acquire([] { return true; }));  // free at once: no need to ask
}

// Six jobs each block on a shared condition until released. With two threads only two jobs can be
// inside at once, so `most` must be exactly 2 while the rest wait in the queue.
TEST(WorkerPool, RunsAtMostItsThreadsAtOnceAndEverythingQueued) {
    constexpr int kJobs = 6;
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    int most = 0;
    std::atomic<int> done = 0;
    bool release = false;
    {
        WorkerPool pool(2);
        for (int i = 0; i < kJobs; ++i) {
            ASSERT_TRUE(pool.submit([&] {
                std::unique_lock lock(mutex);
                most = std::max(most, ++active);
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
                --active;
                ++done;
            }));
        }
        {
            std::unique_lock lock(mutex);
            // Waiting until both workers are busy before releasing makes sure the maximum of 2 is
            // really reached, not merely allowed.
            changed.wait(lock, [&] { return active == 2; });
            release = true;
        }
        changed.notify_all();
        // Returns once the queue is empty and no job is running, so all six first-round jobs have
        // finished here.
        pool.wait_idle();
        EXPECT_EQ(done, kJobs);
        // Destruction runs what is still queued, then joins.
        for (int i = 0; i < kJobs; ++i) pool.submit([&] { ++done; });
    }
    // Twelve in all: six from the first round and six that the destructor ran from the queue.
    EXPECT_EQ(done, 2 * kJobs);
    EXPECT_EQ(most, 2);
}

// Reads everything from `fd` on a thread of its own, once told to start.
class PipeDrain {
  public:
    // Only stores the descriptor; the caller closes it after join().
    explicit PipeDrain(int fd) : fd_(fd) {}
    void start() {
        // The loop stops at end of file, once every write end is closed, or on a read error.
        // `text` may be read only after join().
        thread_ = std::thread([this] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) {
                text.append(chunk, static_cast<std::size_t>(n));
            }
        });
    }
    void join() { thread_.join(); }
    std::string text;

  private:
    int fd_;
    std::thread thread_;
};

// The pipe is shrunk to 4096 bytes and nobody reads until every line is pushed, so the writer
// stalls and its queue fills. Progress lines are replaceable under their job key, so a newer one
// can take the place of a queued older one. Answers and finish lines are plain pushes and must all
// arrive, in order.
TEST(LineWriter, AStalledReaderKeepsTheQueueBoundedAndNoAnswerOrFinishIsLost) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    PipeDrain reader(fds[0]);
    constexpr int kProgress = 20000;
    constexpr std::size_t kLimit = 16;
    std::size_t most_queued = 0;
    int answers = 0;
    {
        // At most 16 queued lines or 1 MiB before replaceable lines start being displaced.
        LineWriter writer(fds[1], LineWriter::Limits{.lines = kLimit, .bytes = 1 << 20});
        for (int i = 0; i < kProgress; ++i) {
            const std::string job = i % 2 ? "b" : "a";
            writer.push_replaceable("progress " + job + " " + std::to_string(i), job);
            // One answer every 1000 progress lines gives 20 answers, numbered 0 to 19.
            if (i % 1000 == 0) writer.push("answer " + std::to_string(answers++));
            most_queued = std::max(most_queued, writer.queued_lines());
        }
        writer.push("finish a");
        writer.push("finish b");
        // Reading starts only once everything is queued. Leaving the scope destroys the writer,
        // which must write out every queued line before the write end is closed below.
        reader.start();
    }  // flushes
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    // Beyond the limit only lines that must arrive, and one progress line per job, are added.
    EXPECT_LE(most_queued, kLimit + static_cast<std::size_t>(answers) + 2);
    // Progress lines must rise per job. Every other line must equal the answers followed by the
    // two finishes, in push order.
    std::istringstream lines(reader.text);
    std::vector<std::string> must_arrive;
    std::map<std::string, int> last_progress;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("progress ")) {
            // The job letter sits at offset 9, right after "progress ", and the number starts at
            // offset 11.
            const std::string job = line.substr(9, 1);
            const int value = std::stoi(line.substr(11));
            EXPECT_GT(value, last_progress.contains(job) ? last_progress[job] : -1) << line;
            last_progress[job] = value;
        } else {
            must_arrive.push_back(line);
        }
    }
    std::vector<std::string> expected;
    for (int i = 0; i < answers; ++i) expected.push_back("answer " + std::to_string(i));
    expected.push_back("finish a");
    expected.push_back("finish b");
    EXPECT_EQ(must_arrive, expected);
    // The newest report of each job survives.
    EXPECT_EQ(last_progress["a"], kProgress - 2);
    // Job a gets the even values, so its last is 19998; job b gets the odd ones, ending at 19999.
    EXPECT_EQ(last_progress["b"], kProgress - 1);
}

// With a limit of 8 bytes, each line comes back without its feed. A longer line is reported as
// too_long and skipped up to its feed, and reading goes on with the next line. A last line without
// a feed is still returned, and so is an over-long one.
TEST(LineReader, LinesBeyondTheLimitAreReportedAndSkipped) {
    const std::string long_line(200'000, 'x');  // spans several reads
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;  // "TOO LONG" for a skipped line
    } cases[] = {
        {"plain", "a\nbb\n", {"a", "bb"}},
        {"last line without feed", "a\nlast", {"a", "last"}},
        {"empty lines", "\n\nx", {"", "", "x"}},
        {"exactly the limit", "12345678\nx\n", {"12345678", "x"}},
        {"one byte over", "123456789\nx\n", {"TOO LONG", "x"}},
        {"over at the end without feed", "x\n123456789", {"x", "TOO LONG"}},
        {"over across many reads", "a\n" + long_line + "\nb\n", {"a", "TOO LONG", "b"}},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The writer thread keeps a large input from filling the pipe before this thread reads.
        // Closing the write end gives the reader its end of file.
        std::thread writer([&] {
            const char* data = c.input.data();
            std::size_t left = c.input.size();
            for (ssize_t n; left > 0 && (n = ::write(fds[1], data, left)) > 0;) {
                data += n;
                left -= static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        // 8 is the most a line may hold: "12345678" passes, while "123456789" is reported as too
        // long.
        LineReader reader(fds[0], 8);
        std::vector<std::string> got;
        while (auto line = reader.next()) got.push_back(line->too_long ? "TOO LONG" : line->text);
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

}  // namespace
}  // namespace reelkit
