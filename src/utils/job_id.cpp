/*
 * Makes job ids from wall-clock milliseconds and a process-wide counter, paired with a
 * steady-clock start time.
 */
#include "utils/job_id.h"

namespace reelkit {

std::atomic<std::uint64_t> JOB_COUNTER{1};

JobStart new_job_id() {
    const auto started = SteadyClock::now();
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    const std::uint64_t counter = JOB_COUNTER.fetch_add(1, std::memory_order_seq_cst);
    // A wall clock before the epoch gives 0 ms, and the counter alone still keeps ids apart, e.g.
    // convert-0-7.
    return JobStart{"convert-" + std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(counter),
                    started};
}

}  // namespace reelkit
