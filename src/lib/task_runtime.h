#pragma once
// Runs commands as independent tasks, plus a separate pool of blocking threads for waits that
// must not tie up task workers.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>

namespace reelkit {

class TaskRuntime {
  public:
    TaskRuntime() = default;
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    ~TaskRuntime();

    // Starts `task` on a worker of its own. Fails only when no thread can be created.
    bool spawn(std::function<void()> task);

    // Runs `work` (which returns a value) on the blocking pool and waits for it; nullopt when the
    // pool could not take it or the work threw.
    template <class F>
    auto run_blocking(F work) -> std::optional<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
        auto done = job->get_future();
        if (!submit_blocking([job] { (*job)(); })) return std::nullopt;
        try {
            return done.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // Blocks until every spawned task has returned.
    void wait_idle();

  private:
    bool submit_blocking(std::function<void()> job);
    void blocking_worker();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_tasks_ = 0;

    std::condition_variable work_ready_;
    std::deque<std::function<void()>> blocking_queue_;
    std::size_t blocking_threads_ = 0;
    std::size_t blocking_idle_ = 0;
    bool stopping_ = false;
};

}  // namespace reelkit
