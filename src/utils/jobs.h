#pragma once
// Job ids, the registries of running ffmpeg children, cancellation marks and finish events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib/app.h"
#include "lib/process.h"

namespace reelkit {

using SteadyClock = std::chrono::steady_clock;

// Shared by both kinds of job, so no two jobs of one process get the same id.
extern std::atomic<std::uint64_t> JOB_COUNTER;

struct JobStart {
    std::string id;
    SteadyClock::time_point started;
};
JobStart new_job_id();

// Job id -> the ffmpeg child running for it. At most one entry per job.
struct ChildRegistry {
    std::mutex mutex;
    std::map<std::string, ChildHandle, std::less<>> children;
};

// Insert, replacing (not killing) an earlier entry of the same job.
void register_child(ChildRegistry& registry, const std::string& job_id, ChildHandle child);
// Remove without killing.
void unregister_child(ChildRegistry& registry, const std::string& job_id);
// Remove and kill; nullopt when the job had no child registered.
std::optional<Status> kill_child(ChildRegistry& registry, const std::string& job_id);

// A set of job ids under its own lock.
struct JobIdSet {
    std::mutex mutex;
    std::set<std::string, std::less<>> ids;

    void insert(const std::string& id);
    void erase(const std::string& id);
    bool contains(const std::string& id);
};

struct ConvertJobs {
    ChildRegistry children;
    JobIdSet running;    // jobs between start and end
    JobIdSet cancelled;  // running jobs a cancel was asked for
};

struct CutMomentsJobs {
    ChildRegistry children;
    JobIdSet cancelled;  // never shrinks: ids are never reused
};

bool is_cancelled(CutMomentsJobs& jobs, const std::string& job_id);

// Sends the finish payload: cancelled, elapsed_ms, [error], [job_id], ok, plus the entries of
// `extra` when it is an object (replacing computed ones).
void emit_finish(const App& app, std::string_view event, const std::optional<std::string>& job_id,
                 bool ok, bool cancelled, SteadyClock::time_point started,
                 const json& extra = json::object());

std::uint64_t elapsed_ms_since(SteadyClock::time_point started);

}  // namespace reelkit

namespace reelkit {

// A cut-moments job that noticed its cancel: drop its registry entry and send the closing
// progress event marked cancelled. The caller then sends the cancelled finish.
void finish_cancelled(const App& app, CutMomentsJobs& jobs, const std::string& job_id);

}  // namespace reelkit
