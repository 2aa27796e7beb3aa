#pragma once
// Reads lines from a descriptor with a bound on the memory a single line may take.
#include <cstddef>
#include <optional>
#include <string>

namespace reelkit {

class LineReader {
  public:
    struct Line {
        std::string text;       // without its line feed; empty when too_long
        bool too_long = false;  // longer than the limit: skipped up to its line feed
    };

    // `fd` stays owned by the caller.
    LineReader(int fd, std::size_t max_line);

    // The next line; the last one needs no line feed. nullopt at the end of input or on a read
    // error. Never holds more than the limit plus one read chunk: an over-long line is dropped
    // while it is read.
    std::optional<Line> next();

  private:
    // Appends one chunk to `buffer_`; false at the end of input.
    bool fill();

    int fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins in buffer_
    std::size_t scanned_ = 0;  // buffer_ holds no line feed between start_ and here
    bool ended_ = false;
};

}  // namespace reelkit
