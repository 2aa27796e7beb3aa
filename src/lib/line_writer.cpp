/*
 * Producers queue lines under mutex_ and wake a single writer thread, which swaps out the whole
 * queue, joins it into one block and writes it unlocked, so pushers never wait on the descriptor.
 * Sequence numbers let latest_ find a key's queued line by its position.
 */
#include "lib/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace reelkit {

LineWriter::LineWriter(int fd, Limits limits)
    : fd_(fd), limits_(limits), thread_([this] { run(); }) {}

// run() returns only once the queue is empty, so joining here flushes everything pushed before.
LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void LineWriter::append(std::string line) {
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
}

void LineWriter::push(std::string line) {
    line.push_back('\n');
    {
        std::lock_guard lock(mutex_);
        append(std::move(line));
    }
    ready_.notify_one();
}

void LineWriter::push_replaceable(std::string line, std::string key) {
    line.push_back('\n');
    {
        std::lock_guard lock(mutex_);
        const bool congested = queue_.size() >= limits_.lines || queued_bytes_ >= limits_.bytes;
        auto it = latest_.find(key);
        if (congested && it != latest_.end()) {
            // The position is the sequence number minus front_seq_: with front_seq_ 100 and a
            // stored 103, the line sits at queue_[3].
            std::string& queued = queue_[it->second - front_seq_];
            queued_bytes_ = queued_bytes_ - queued.size() + line.size();
            queued = std::move(line);
            return;  // the writer already knows about that place
        }
        const std::uint64_t seq = front_seq_ + queue_.size();
        if (it != latest_.end()) {
            it->second = seq;
        } else {
            latest_.emplace(std::move(key), seq);
        }
        append(std::move(line));
    }
    ready_.notify_one();
}

std::size_t LineWriter::queued_lines() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void LineWriter::run() {
    bool broken = false;  // the reader went away: keep draining, write nothing
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::deque<std::string> batch;
        batch.swap(queue_);
        // Advancing front_seq_ keeps later sequence numbers valid for the new, empty queue;
        // latest_ is cleared because lines taken into the batch can no longer be replaced.
        front_seq_ += batch.size();
        queued_bytes_ = 0;
        latest_.clear();
        lock.unlock();
        std::string block;
        for (auto& line : batch) block += line;
        batch.clear();
        const char* data = block.data();
        std::size_t left = block.size();
        // After a failed write the rest is dropped, yet batches are still taken, so the queue
        // empties and the destructor can finish.
        while (!broken && left > 0) {
            ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = true;
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        lock.lock();
    }
}

}  // namespace reelkit
