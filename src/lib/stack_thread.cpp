/*
 * Starts one POSIX thread with a requested stack size, runs a std::function on it and joins it, so
 * the caller blocks as if the work ran inline. ThreadAttributes owns the pthread_attr_t and
 * destroys it on every return path.
 */
#include "lib/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace reelkit {
namespace {

// pthread_attr_t with its destroy.
class ThreadAttributes {
  public:
    ThreadAttributes() : ok_(::pthread_attr_init(&attr_) == 0) {}
    ~ThreadAttributes() {
        if (ok_) ::pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_{};
    bool ok_;
};

// Trampoline for pthread_create: the argument is the address of the caller's std::function, which
// stays valid because the caller joins before returning.
void* run_work(void* work) {
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
    ThreadAttributes attributes;
    if (!attributes.ok()) return fail("cannot prepare a thread");
    if (int error = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
        return fail(std::string("cannot set a thread's stack size: ") + std::strerror(error));
    }
    pthread_t thread{};
    if (int error = ::pthread_create(&thread, attributes.get(), run_work, &work); error != 0) {
        return fail(std::string("cannot start a thread: ") + std::strerror(error));
    }
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace reelkit
