#pragma once
// Job ids: "convert-" + wall-clock milliseconds + "-" + a process-wide counter, for both kinds
// of job, so that no two jobs of one process share an id.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace reelkit {

using SteadyClock = std::chrono::steady_clock;

extern std::atomic<std::uint64_t> JOB_COUNTER;

struct JobStart {
    std::string id;
    SteadyClock::time_point started;  // base of the finish event's elapsed time
};
JobStart new_job_id();

}  // namespace reelkit
