/*
 * Keeps the shared bookkeeping of jobs: id generation, a mutex-guarded map from job id to its
 * ffmpeg child, mutex-guarded id sets for running and cancelled jobs, and the finish events. A run
 * brackets itself with register_child and unregister_child, while kill_child may remove and kill
 * the child from another thread. A cut-moments job polls is_cancelled and, once cancelled, calls
 * finish_cancelled before sending its finish.
 */
#include "utils/jobs.h"

namespace reelkit {

std::atomic<std::uint64_t> JOB_COUNTER{1};

JobStart new_job_id() {
    auto started = SteadyClock::now();
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    std::uint64_t counter = JOB_COUNTER.fetch_add(1, std::memory_order_seq_cst);
    return JobStart{"convert-" + std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(counter),
                    started};
}

void register_child(ChildRegistry& registry, const std::string& job_id, ChildHandle child) {
    std::lock_guard lock(registry.mutex);
    registry.children[job_id] = std::move(child);
}

void unregister_child(ChildRegistry& registry, const std::string& job_id) {
    std::lock_guard lock(registry.mutex);
    registry.children.erase(job_id);
}

std::optional<Status> kill_child(ChildRegistry& registry, const std::string& job_id) {
    std::lock_guard lock(registry.mutex);
    auto it = registry.children.find(job_id);
    if (it == registry.children.end()) return std::nullopt;
    // The handle is moved out and erased before the kill, so a later unregister_child or
    // kill_child for that job finds nothing. The kill itself still runs under the registry lock.
    ChildHandle child = std::move(it->second);
    registry.children.erase(it);
    return child->kill();
}

void JobIdSet::insert(const std::string& id) {
    std::lock_guard lock(mutex);
    ids.insert(id);
}

void JobIdSet::erase(const std::string& id) {
    std::lock_guard lock(mutex);
    ids.erase(id);
}

// Each set operation takes the set's own lock, so a cancel marked on one thread is seen on the
// job's thread at its next check.
bool JobIdSet::contains(const std::string& id) {
    std::lock_guard lock(mutex);
    return ids.contains(id);
}

bool is_cancelled(CutMomentsJobs& jobs, const std::string& job_id) {
    return jobs.cancelled.contains(job_id);
}

std::uint64_t elapsed_ms_since(SteadyClock::time_point started) {
    auto now = SteadyClock::now();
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
    // Entries of extra are written last and override computed keys such as ok.
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) payload[key] = value;
    }
    app.emit(event, payload);
}

}  // namespace reelkit

#include "utils/progress.h"

namespace reelkit {

void finish_cancelled(const App& app, CutMomentsJobs& jobs, const std::string& job_id) {
    // The entry is dropped without killing its child. The progress event always goes out under the
    // cut-moments name, marked cancelled.
    unregister_child(jobs.children, job_id);
    app.emit("cut_moments:progress", closing_progress_payload(job_id, true));
}

}  // namespace reelkit
