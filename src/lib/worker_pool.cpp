#include "lib/worker_pool.h"

#include <system_error>

namespace reelkit {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    // No thread is added once stopping_ is set, so the list is stable here.
    for (auto& thread : threads_) thread.join();
}

bool WorkerPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (waiting_threads_ >= queue_.size()) {
        work_ready_.notify_one();
        return true;
    }
    if (threads_.size() >= max_threads_) return true;  // waits for a thread to come free
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        if (threads_.empty()) {
            queue_.pop_back();
            return false;
        }
        // An existing thread will get to it.
    }
    return true;
}

void WorkerPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_threads_;
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --waiting_threads_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job();
        job = nullptr;  // whatever the job holds goes before the pool counts it done
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace reelkit
