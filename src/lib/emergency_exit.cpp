/*
 * Keeps a process-wide list of emergency hooks behind a mutex and runs the list at most once.
 */
#include "lib/emergency_exit.h"

#include <mutex>
#include <vector>

namespace reelkit {
namespace {

struct Hooks {
    std::mutex mutex;
    std::vector<EmergencyHook> hooks;
    bool ran = false;
};

Hooks& hooks() {
    static Hooks registry;
    return registry;
}

}  // namespace

void on_emergency_exit(EmergencyHook hook) {
    auto& registry = hooks();
    std::lock_guard lock(registry.mutex);
    registry.hooks.push_back(hook);
}

void run_emergency_exit_hooks() {
    std::vector<EmergencyHook> to_run;
    {
        auto& registry = hooks();
        std::lock_guard lock(registry.mutex);
        if (registry.ran) return;
        registry.ran = true;
        // The list is copied under the lock and the hooks run outside it, so a hook never runs
        // with the mutex held; hooks added after this copy never run.
        to_run = registry.hooks;
    }
    for (EmergencyHook hook : to_run) hook();
}

}  // namespace reelkit
