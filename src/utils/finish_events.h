#pragma once
// The events with which jobs and preview requests end.
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "utils/job_id.h"

namespace reelkit {

// Sends the finish payload: cancelled, elapsed_ms, [error], [job_id], ok, plus the entries of
// `extra` when it is an object (replacing computed ones).
void emit_finish(const App& app, std::string_view event, const std::optional<std::string>& job_id,
                 bool ok, bool cancelled, SteadyClock::time_point started,
                 const json& extra = json::object());

// Whole milliseconds since `started` by the monotonic clock; 0 when the clock reads earlier.
std::uint64_t elapsed_ms_since(SteadyClock::time_point started);

// The job's closing progress event: percentage 100, "done" (and "cancelled" when it was).
void emit_closing_progress(const App& app, std::string_view event, const std::string& job_id,
                           bool cancelled = false);

}  // namespace reelkit
