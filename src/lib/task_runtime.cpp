/*
 * Tracks detached task threads with a counter and a condition variable, and keeps a second set of
 * detached blocking threads fed from a queue. spawn starts one thread per task, and wait_idle
 * waits until the task count reaches zero. The destructor waits for tasks, then sets stopping_ and
 * waits for every blocking thread to leave its loop.
 */
#include "lib/task_runtime.h"

#include <system_error>
#include <thread>

namespace reelkit {
namespace {
// Blocking threads linger this long without work before they end.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);
}  // namespace

TaskRuntime::~TaskRuntime() {
    wait_idle();
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    idle_.wait(lock, [&] { return blocking_threads_ == 0; });
}

bool TaskRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread starts, so wait_idle cannot see zero while a task is about to
        // run.
        ++running_tasks_;
    }
    try {
        std::thread([this, task = std::move(task)] {
            task();
            std::lock_guard lock(mutex_);
            --running_tasks_;
            idle_.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        --running_tasks_;
        idle_.notify_all();
        return false;
    }
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_tasks_ == 0; });
}

bool TaskRuntime::submit_blocking(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    blocking_queue_.push_back(std::move(job));
    // When there is an idle blocking thread for each queued job (two idle, two queued, say),
    // waking one is enough and no thread is started.
    if (blocking_idle_ >= blocking_queue_.size()) {
        work_ready_.notify_one();
        return true;
    }
    try {
        std::thread([this] { blocking_worker(); }).detach();
        ++blocking_threads_;
        return true;
    } catch (const std::system_error&) {
        if (blocking_threads_ > 0) return true;  // an existing thread will get to it
        blocking_queue_.pop_back();
        return false;
    }
}

void TaskRuntime::blocking_worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++blocking_idle_;
        bool woke = work_ready_.wait_for(lock, kBlockingKeepAlive,
                                         [&] { return stopping_ || !blocking_queue_.empty(); });
        --blocking_idle_;
        // A timeout with nothing queued, or a stop with an empty queue, ends the thread; a stop
        // with jobs still queued keeps running them first.
        if (!woke || blocking_queue_.empty()) break;
        auto job = std::move(blocking_queue_.front());
        blocking_queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --blocking_threads_;
    idle_.notify_all();
}

}  // namespace reelkit
