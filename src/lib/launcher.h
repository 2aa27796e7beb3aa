#pragma once
// Finds and starts the shipped media tools by short name.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/process.h"
#include "lib/result.h"

namespace reelkit {

struct Launcher {
    // Folder searched first for a tool; normally the folder of the running executable.
    std::filesystem::path tools_dir;

    // "ffmpeg" or "ffprobe": the executable of that name in tools_dir, else the one on PATH.
    Result<std::filesystem::path> resolve(std::string_view name) const;
    Result<Child> spawn(std::string_view name, const std::vector<std::string>& args) const;
};

}  // namespace reelkit
