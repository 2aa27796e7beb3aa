#include "lib/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace reelkit {

LineWriter::LineWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void LineWriter::push(std::string line) {
    line.push_back('\n');
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(line));
    }
    ready_.notify_one();
}

void LineWriter::run() {
    bool broken = false;  // the reader went away: keep draining, write nothing
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::deque<std::string> batch;
        batch.swap(queue_);
        lock.unlock();
        std::string block;
        for (auto& line : batch) block += line;
        const char* data = block.data();
        std::size_t left = block.size();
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
