/*
 * Holds the process-wide table of preview flights and the two steps a request takes on one.
 * flight_for fetches the shared flight, and begin_or_wait is called before producing. The producer
 * must call end_flight on every path, or its waiters block.
 */
#include "commands/preview/preview_flight.h"

namespace reelkit {

PreviewFlights FLIGHTS;

std::shared_ptr<PreviewFlight> flight_for(std::string_view key) {
    std::lock_guard lock(FLIGHTS.mutex);
    auto it = FLIGHTS.flights.find(key);
    if (it == FLIGHTS.flights.end()) {
        // A shared pointer is handed out, so the caller keeps the flight after the table lock is
        // released.
        it = FLIGHTS.flights.emplace(std::string(key), std::make_shared<PreviewFlight>()).first;
    }
    return it->second;
}

bool begin_or_wait(App& app, const std::shared_ptr<PreviewFlight>& flight) {
    auto became_producer = app.runtime().run_blocking([flight] {
        std::unique_lock lock(flight->mutex);
        if (!flight->in_progress) {
            flight->in_progress = true;
            return true;
        }
        const std::uint64_t seen = flight->clears;
        flight->idle.wait(lock, [&] { return flight->clears != seen; });
        return false;
    });
    return became_producer.value_or(false);
}

void end_flight(PreviewFlight& flight) {
    std::lock_guard lock(flight.mutex);
    flight.in_progress = false;
    ++flight.clears;
    flight.idle.notify_all();
}

}  // namespace reelkit
