#pragma once
// Ending or restarting the whole application on the interface's request. Both first stop every
// running ffmpeg/ffprobe and remove this process's temporaries, so no half-written output
// stays behind.
#include "lib/result.h"

namespace reelkit::desktop {

// Re-executes the running executable with the arguments it was started with. Returns only when
// that fails, with the system's text.
Status restart_process();

// Ends the process with `code`.
[[noreturn]] void exit_process(int code);

}  // namespace reelkit::desktop
