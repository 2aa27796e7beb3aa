/*
 * Builds and sends the events that close a job or request: a finish payload with its outcome,
 * elapsed time and optional job id, and a closing progress event.
 */
#include "utils/finish_events.h"

#include "utils/progress.h"

namespace reelkit {

std::uint64_t elapsed_ms_since(SteadyClock::time_point started) {
    const auto now = SteadyClock::now();
    // A start time later than now gives 0 instead of a negative count cast to a huge unsigned
    // value.
    if (now < started) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

void emit_finish(const App& app, std::string_view event, const std::optional<std::string>& job_id,
                 bool ok, bool cancelled, SteadyClock::time_point started, const json& extra) {
    json payload = json::object();
    payload["ok"] = ok;
    payload["cancelled"] = cancelled;
    payload["elapsed_ms"] = elapsed_ms_since(started);
    if (job_id) payload["job_id"] = *job_id;
    if (extra.is_object()) {
        // Entries of extra are written last, so a key such as ok or elapsed_ms in extra overrides
        // the computed value.
        for (const auto& [key, value] : extra.items()) payload[key] = value;
    }
    app.emit(event, payload);
}

void emit_closing_progress(const App& app, std::string_view event, const std::string& job_id,
                           bool cancelled) {
    app.emit(event, closing_progress_payload(job_id, cancelled));
}

}  // namespace reelkit
