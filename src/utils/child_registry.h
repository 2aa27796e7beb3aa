#pragma once
// The ffmpeg child each running job has, so that a cancel command can kill it, and sets of
// job ids under their own lock (running jobs, cancel marks).
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib/process.h"
#include "lib/result.h"

namespace reelkit {

// Job id -> the ffmpeg child running for it. At most one entry per job.
struct ChildRegistry {
    std::mutex mutex;
    std::map<std::string, ChildHandle, std::less<>> children;
};

// Insert, replacing (not killing) an earlier entry of the same job.
void register_child(ChildRegistry& registry, const std::string& job_id, ChildHandle child);
// Remove without killing.
void unregister_child(ChildRegistry& registry, const std::string& job_id);
// Remove and kill while locked; nullopt when the job had no child registered.
std::optional<Status> kill_child(ChildRegistry& registry, const std::string& job_id);

struct JobIdSet {
    std::mutex mutex;
    std::set<std::string, std::less<>> ids;

    void insert(const std::string& id);
    void erase(const std::string& id);
    bool contains(const std::string& id);
};

}  // namespace reelkit
