#pragma once
// Writes whole lines to a descriptor from a thread of its own, in the order they were queued,
// so that lines queued from many threads never interleave. When the reader stalls, the queue
// stays bounded by letting replaceable lines (progress reports) replace each other.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace reelkit {

class LineWriter {
  public:
    // Once the queue holds this many lines or bytes, a replaceable line takes the place of the
    // queued one with the same key instead of queueing behind it.
    struct Limits {
        std::size_t lines = 1024;
        std::size_t bytes = 4 * 1024 * 1024;
    };

    explicit LineWriter(int fd, Limits limits);
    explicit LineWriter(int fd) : LineWriter(fd, Limits{}) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    // Writes everything still queued, then stops.
    ~LineWriter();

    // A line that must arrive (an answer, a finish event); `line` without its line feed.
    void push(std::string line);
    // A line of which only the newest per `key` matters (a job's progress): in a congested
    // queue it replaces the one of the same key still waiting there, keeping that place.
    void push_replaceable(std::string line, std::string key);

    // Lines waiting to be written, not counting a batch being written.
    std::size_t queued_lines() const;

  private:
    void run();
    void append(std::string line);

    int fd_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t front_seq_ = 0;  // sequence number of queue_.front()
    // Key -> sequence number of its newest replaceable line still in queue_.
    std::unordered_map<std::string, std::uint64_t> latest_;
    bool closing_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace reelkit
