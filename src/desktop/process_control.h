#pragma once
// Ending or restarting the whole application on the interface's request. Both first stop every
// running ffmpeg/ffprobe and remove this process's temporaries, so no half-written output
// stays behind.
#include <string>
#include <vector>

#include "lib/result.h"

namespace reelkit::desktop {

struct ProcessControl {
    // Re-executes the same executable with `arguments` (argv, the program name first). Returns
    // only when that fails, with the system's text.
    Status restart() const;
    // Ends the process with `code`. Never returns.
    [[noreturn]] void exit(int code) const;

    std::vector<std::string> arguments;
};

}  // namespace reelkit::desktop
