#include "lib/launcher.h"

#include <unistd.h>

#include <cstdlib>


namespace reelkit {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::filesystem::path> Launcher::resolve(std::string_view name) const {
    if (name != "ffmpeg" && name != "ffprobe") {
        return fail(std::string(name) + " is not a shipped executable");
    }
    if (!tools_dir.empty()) {
        auto beside = tools_dir / name;
        if (is_executable_file(beside)) return beside;
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view dirs = path;
        while (!dirs.empty()) {
            auto colon = dirs.find(':');
            auto dir = dirs.substr(0, colon);
            dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
            if (dir.empty() || dir.front() != '/') continue;  // never run from the working folder
            auto candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
    }
    return fail(std::string(name) + " not found: it is neither beside the application nor on PATH");
}

Result<Child> Launcher::spawn(std::string_view name, const std::vector<std::string>& args) const {
    auto program = resolve(name);
    if (!program) return fail(program.error());
    return spawn_process(*program, args);
}

}  // namespace reelkit
