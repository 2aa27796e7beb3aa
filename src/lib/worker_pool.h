#pragma once
// A bounded pool of joinable threads: threads are created as work arrives, up to a maximum;
// beyond it work waits its turn, first in, first out.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace reelkit {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t max_threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Runs everything already queued, then joins every thread.
    ~WorkerPool();

    // Queues `job`. False when the pool is being destroyed, or when it has no thread and
    // cannot create one.
    bool submit(std::function<void()> job);

    // Blocks until nothing is queued or running.
    void wait_idle();

  private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t waiting_threads_ = 0;  // threads waiting for work
    std::size_t running_ = 0;          // jobs being run
    bool stopping_ = false;
};

}  // namespace reelkit
