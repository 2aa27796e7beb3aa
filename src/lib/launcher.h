#pragma once
// Finds and starts the shipped media tools by short name, never more of them at once than the
// machine can run.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/process.h"
#include "lib/result.h"

namespace reelkit {

// Asked while a start waits for a free tool slot; answering true gives the start up.
using AbandonCheck = std::function<bool()>;

// How many ffmpeg/ffprobe processes this process runs at once at most: one per hardware
// thread, and at least two.
std::size_t tool_process_limit();

struct Launcher {
    // Folder searched first for a tool; normally the folder of the running executable.
    std::filesystem::path tools_dir;

    // "ffmpeg" or "ffprobe": the executable of that name in tools_dir, else the one on PATH.
    Result<std::filesystem::path> resolve(std::string_view name) const;

    // Waits for one of the process-wide tool slots (first come, first served), then starts the
    // tool; the Child keeps the slot until it is reaped. While waiting, `abandon` (when given)
    // is asked at least every 100 ms; once it answers true this fails with "cancelled".
    Result<Child> spawn(std::string_view name, const std::vector<std::string>& args,
                        const AbandonCheck& abandon = {}) const;
};

}  // namespace reelkit
