#pragma once
// Ending or restarting the whole application on the interface's request. Both first stop every
// running ffmpeg/ffprobe and remove this process's temporaries, so no half-written output
// stays behind.
#include <filesystem>

#include "lib/result.h"

namespace reelkit::desktop {

// The file this process was started from, as it was named at the first call (make that call
// early: once an update has replaced the file, the kernel names the old one as deleted).
const std::filesystem::path& running_executable();

// Executes running_executable() again with the arguments this process was started with: after
// an update that is the new executable. Returns only when that fails, with the system's text.
Status restart_process();

// Ends the process with `code`.
[[noreturn]] void exit_process(int code);

}  // namespace reelkit::desktop
