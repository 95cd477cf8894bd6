// Thread creation when memory runs out: whichever allocation fails, Create either gives a
// thread that runs its body or fails without one; it never leaves a thread running that
// nothing owns. The test binary links tests/support/failing_allocation.cpp,
// so that the creating thread's allocations fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/thread.h"
#include "tests/support/failing_allocation.h"


namespace qelvano::platform {
namespace {

TEST(ThreadAllocation, CreateFailsWithoutLeavingAThreadBehind)
{
    bool sawFailure = false;
    bool sawThread = false;
    for (int fail = 0; fail < 32 && !sawThread; ++fail) {
        std::atomic<int> bodies{0};
        std::unique_ptr<Thread> thread;
        bool failed = false;
        qelvano::testing::FailAllocation(fail);
        try {
            thread = Thread::Create([&bodies] { bodies.fetch_add(1); });
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        const bool allocationFailed = qelvano::testing::StopFailingAllocations();
        if (!thread) {
            // No thread: its body must never run, not even a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(bodies.load(), 0) << "allocation " << fail;
            sawFailure = sawFailure || failed || allocationFailed;
            continue;
        }
        EXPECT_TRUE(thread->Wait(10000)) << "allocation " << fail;
        EXPECT_EQ(bodies.load(), 1) << "allocation " << fail;
        sawThread = !allocationFailed; // every allocation of Create has been tried
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawThread);
}

} // namespace
} // namespace qelvano::platform
