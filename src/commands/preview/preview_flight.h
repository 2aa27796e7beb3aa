#pragma once
// One producer at a time per preview key: concurrent requests for the same preview wait for the
// request that is producing it instead of running ffmpeg themselves.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace reelkit {

struct PreviewFlight {
    std::mutex mutex;
    bool in_progress = false;  // guarded by `mutex`
    // Counts the clears of `in_progress` (guarded by `mutex`), so that a waiter returns after
    // the clear it waited for even when another request has set the flag again before the
    // waiter got the lock back: every waiter then gets to look at the preview itself.
    std::uint64_t clears = 0;
    std::condition_variable idle;  // signalled when `in_progress` is cleared
};

// Preview key -> its flight. Entries are never removed, so a flight outlives every user.
struct PreviewFlights {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PreviewFlight>, std::less<>> flights;
};

extern PreviewFlights FLIGHTS;

// The key's flight, created on first use. Only the table lock is taken, and only briefly.
std::shared_ptr<PreviewFlight> flight_for(std::string_view key);

// True when the caller became the producer (the flag was clear and is now set). Otherwise waits
// until the producer clears the flag, leaves it as it then is and answers false. Runs on the
// blocking pool so that no task worker waits; false too when the pool cannot run it.
bool begin_or_wait(App& app, const std::shared_ptr<PreviewFlight>& flight);

// The producer's exit: clears the flag and wakes every waiter.
void end_flight(PreviewFlight& flight);

}  // namespace reelkit
