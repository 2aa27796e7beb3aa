/*
 * Keeps the map of running ffmpeg children and the job-id sets each behind their own mutex, so a
 * job registering or dropping its child and a cancel command killing it never touch the same
 * container at once.
 */
#include "utils/child_registry.h"

namespace reelkit {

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
    // The handle is moved out and the entry erased before the kill, so a later unregister or kill
    // for the same job finds nothing and returns quietly.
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

bool JobIdSet::contains(const std::string& id) {
    std::lock_guard lock(mutex);
    return ids.contains(id);
}

}  // namespace reelkit
