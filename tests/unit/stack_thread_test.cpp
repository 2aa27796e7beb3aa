// The start-up thread really gets the stack it asks for (the default for a secondary thread
// may be smaller than what building the application context needs).
#include "lib/stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace reelkit {
namespace {

TEST(StackThread, RunsTheWorkOnAThreadWithTheRequestedStack) {
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = ::pthread_self();
    auto ran = run_on_thread_with_stack(kBytes, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
        other_thread = !::pthread_equal(caller, ::pthread_self());
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kBytes);
}

TEST(StackThread, AnImpossibleStackSizeFailsWithoutRunningTheWork) {
    bool ran_work = false;
    auto ran = run_on_thread_with_stack(1, [&] { ran_work = true; });  // below PTHREAD_STACK_MIN
    EXPECT_FALSE(ran);
    EXPECT_FALSE(ran_work);
}

}  // namespace
}  // namespace reelkit
