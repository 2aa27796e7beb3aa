/*
 * Splits a descriptor's bytes into lines with one buffer: next() looks for a line feed only past
 * what it has already scanned, and only when none is there does it compact the buffer and call
 * fill() for one more chunk.
 */
#include "lib/line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace reelkit {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

LineReader::LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

bool LineReader::fill() {
    if (ended_) return false;
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kChunk);
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data() + old_size, kChunk);
        if (n < 0 && errno == EINTR) continue;
        // Shrinks the buffer back to the bytes actually read; a read error is treated the same as
        // the end of input.
        buffer_.resize(old_size + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n <= 0) ended_ = true;
        return n > 0;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    bool skipping = false;
    for (;;) {
        const std::size_t feed = buffer_.find('\n', scanned_);
        if (feed != std::string::npos) {
            Line line;
            const std::size_t length = feed - start_;
            if (skipping || length > max_line_) {
                line.too_long = true;
            } else {
                line.text.assign(buffer_, start_, length);
            }
            start_ = feed + 1;
            scanned_ = start_;
            return line;
        }
        // With max_line_ 10 and 15 bytes lacking a line feed, the whole tail is dropped and the
        // line is later reported only as too_long.
        if (skipping || buffer_.size() - start_ > max_line_) {
            // Too long: keep nothing of it but the knowledge.
            skipping = true;
            start_ = buffer_.size();
        }
        buffer_.erase(0, start_);
        start_ = 0;
        scanned_ = buffer_.size();
        if (!fill()) {
            // No further input: any bytes left over form a last line without a line feed.
            if (!skipping && buffer_.empty()) return std::nullopt;
            Line line;
            if (skipping || buffer_.size() > max_line_) {
                line.too_long = true;
            } else {
                line.text = std::move(buffer_);
            }
            buffer_.clear();
            scanned_ = 0;
            return line;
        }
    }
}

}  // namespace reelkit
