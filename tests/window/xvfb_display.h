#pragma once
// A private X server (Xvfb) for one test: it picks a free display number itself (-displayfd),
// so parallel tests never collide. Stopped when dropped.
#include <memory>
#include <string>

#include "window_process.h"

namespace reelkit::test {

class XvfbDisplay {
  public:
    XvfbDisplay();
    // Stops the server with SIGTERM, so that it removes its lock and socket for the next one.
    ~XvfbDisplay();
    // Empty when Xvfb is not installed or did not start; `problem()` says why.
    bool ready() const { return !display_.empty(); }
    const std::string& problem() const { return problem_; }
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    // One try; false when the server did not come up usable.
    bool start();

    std::unique_ptr<WindowProcess> server_;
    std::string display_;
    std::string problem_;
};

// How many viewable windows titled `title` the display shows (xwininfo).
int viewable_windows_titled(const std::string& display, const std::string& title);

}  // namespace reelkit::test
