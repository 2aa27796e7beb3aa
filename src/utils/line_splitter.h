#pragma once
// Line splitting of a tool's output stream.
#include <string>
#include <string_view>

#include "utils/text.h"

namespace reelkit {

// Splits a byte stream into lines at every CR and LF, decodes each as UTF-8 (invalid sequences
// replaced), trims it and hands on the non-empty ones. A chunk may end mid-line (or mid
// character); the partial line waits for the next chunk or for finish().
class LineSplitter {
  public:
    template <class F>
    void feed(std::string_view chunk, F&& on_line) {
        while (!chunk.empty()) {
            const auto end = chunk.find_first_of("\r\n");
            if (end == std::string_view::npos) {
                pending_.append(chunk);
                return;
            }
            pending_.append(chunk.substr(0, end));
            chunk.remove_prefix(end + 1);
            flush(on_line);
        }
    }

    template <class F>
    void finish(F&& on_line) {
        flush(on_line);
    }

  private:
    template <class F>
    void flush(F& on_line) {
        if (pending_.empty()) return;
        const std::string decoded = utf8_lossy(pending_);
        pending_.clear();
        const std::string_view line = trim_ws(decoded);
        if (!line.empty()) on_line(line);
    }

    std::string pending_;
};

}  // namespace reelkit
