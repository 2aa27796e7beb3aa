#pragma once
// Clean-ups for the host's way out when a signal stops it (SIGINT, SIGTERM): registered by
// whoever leaves something behind (temporary files), run by the host after every child has
// been killed and just before the process exits without unwinding.
namespace reelkit {

using EmergencyHook = void (*)() noexcept;

// Adds `hook`; hooks run in the order they were added. Call during start-up, from any thread.
// Hooks run while other threads may still be working, so they must take only locks that no
// one holds for long, and must not wait for tasks.
void on_emergency_exit(EmergencyHook hook);

// Runs every hook once; later calls do nothing.
void run_emergency_exit_hooks();

}  // namespace reelkit
