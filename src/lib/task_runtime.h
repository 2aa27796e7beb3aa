#pragma once
// Runs commands as tasks on a bounded pool of workers, plus a separate pool of blocking threads
// for waits that must not tie up task workers. Every thread is joined when the runtime goes.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "lib/worker_pool.h"

namespace reelkit {

class TaskRuntime {
  public:
    // Tasks (jobs) running at once; later ones wait in arrival order. A command that must
    // answer at once (a cancel) therefore never runs as a task.
    static constexpr std::size_t kMaxTaskWorkers = 64;
    static constexpr std::size_t kMaxBlockingThreads = 64;

    TaskRuntime() = default;
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    // Waits for every queued and running task, then joins all threads.
    ~TaskRuntime() = default;

    // Queues `task`. Fails only when no worker exists and none can be created.
    bool spawn(std::function<void()> task) { return tasks_.submit(std::move(task)); }

    // Runs `work` (which returns a value) on the blocking pool and waits for it; nullopt when the
    // pool could not take it or the work threw.
    template <class F>
    auto run_blocking(F work) -> std::optional<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
        auto done = job->get_future();
        if (!blocking_.submit([job] { (*job)(); })) return std::nullopt;
        try {
            return done.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // Blocks until every spawned task has returned.
    void wait_idle() { tasks_.wait_idle(); }

  private:
    // Declared first so that it goes last: tasks may wait on it until they end.
    WorkerPool blocking_{kMaxBlockingThreads};
    WorkerPool tasks_{kMaxTaskWorkers};
};

}  // namespace reelkit
