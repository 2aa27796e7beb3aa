#pragma once
// The per-platform part of starting a child (internal to process.cpp). Both functions run in
// the forked child before exec, so they may only make async-signal-safe calls.
//
// Linux (process_platform_linux.cpp): PR_SET_PDEATHSIG, raw rt_sigaction and close_range. A macOS
// version has no death signal: it would watch the host from outside (a kqueue EVFILT_PROC/NOTE_EXIT
// watcher on the host's pid that kills the tool) and close descriptors by walking up to the table
// size.
#include <sys/types.h>

namespace reelkit::process_platform {

// Makes the kernel kill this (child) process when the thread that forked it ends. False when
// the parent `parent` is already gone, in which case the child must not run the tool.
bool die_with_parent(pid_t parent) noexcept;

// Puts every signal back to its default disposition and empties the signal mask, so that
// nothing the host ignores or blocks reaches the tool.
void reset_signals() noexcept;

// Closes every descriptor from 3 up, except `keep`; `table_size` bounds a descriptor-by-
// descriptor fallback.
void close_descriptors_from_3(int keep, int table_size) noexcept;

}  // namespace reelkit::process_platform
