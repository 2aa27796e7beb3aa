#pragma once
// A thread with a stack of a chosen size: std::thread cannot set one, and building the
// application context needs more than the platform's default for a secondary thread.
#include <cstddef>
#include <functional>

#include "lib/result.h"

namespace reelkit {

// Runs `work` on a new thread whose stack is `stack_bytes` long and waits for it to return.
// Fails with the system's text when the thread cannot be created; `work` has not run then.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace reelkit
