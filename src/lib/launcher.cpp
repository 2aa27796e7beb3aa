/*
 * Finds the two shipped tools and starts them under a process-wide cap. resolve looks first in
 * tools_dir, then in the absolute directories listed in PATH. spawn waits for a free slot from a
 * SlotGate before starting the process, then hands the slot to the child, so the slot is released
 * only once the child is reaped.
 */
#include "lib/launcher.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "lib/slot_gate.h"

namespace reelkit {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

SlotGate& tool_slots() {
    // The limit is read once, on first use, and shared by every Launcher.
    static SlotGate gate(tool_process_limit());
    return gate;
}

}  // namespace

std::size_t tool_process_limit() {
    // hardware_concurrency may return 0, so the cap never goes below 2.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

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
            // The last entry has no colon after it; empty entries, as in "a::b", are skipped
            // below.
            dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
            if (dir.empty() || dir.front() != '/') continue;  // never run from the working folder
            auto candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
    }
    return fail(std::string(name) + " not found: it is neither beside the application nor on PATH");
}

Result<Child> Launcher::spawn(std::string_view name, const std::vector<std::string>& args,
                              const AbandonCheck& abandon) const {
    auto program = resolve(name);
    if (!program) return fail(program.error());
    auto slot = tool_slots().acquire(abandon);
    // An empty slot means the wait was abandoned, so nothing is started.
    if (!slot) return fail("cancelled");
    auto child = spawn_process(*program, args);
    // If the process fails to start, the slot is destroyed on return, which frees it for the next
    // tool.
    if (child) child->hold_until_reaped(std::make_shared<SlotGate::Slot>(std::move(*slot)));
    return child;
}

}  // namespace reelkit
