#pragma once
// Writes whole lines to a descriptor from a thread of its own, in the order they were queued,
// so that lines queued from many threads never interleave.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace reelkit {

class LineWriter {
  public:
    explicit LineWriter(int fd);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    // Writes everything still queued, then stops.
    ~LineWriter();

    void push(std::string line);  // `line` without its line feed

  private:
    void run();

    int fd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace reelkit
