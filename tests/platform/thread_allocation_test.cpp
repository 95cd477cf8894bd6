// Thread creation when memory runs out: whichever allocation fails, Create either gives a
// thread that runs its body or fails without one; it never leaves a thread running that
// nothing owns. The test binary replaces the global allocation functions so that the
// creating thread's allocations fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/thread.h"

namespace {
// Allocations of the creating thread left before the one that fails; negative: none fails.
thread_local int allocationsLeft = -1;
} // namespace

void *operator new(std::size_t size)
{
    if (allocationsLeft >= 0 && allocationsLeft-- == 0)
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The replaced operator new allocates with malloc, so free is the matching release; the
// compiler, seeing through the replacement, would call it a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
        allocationsLeft = fail;
        try {
            thread = Thread::Create([&bodies] { bodies.fetch_add(1); });
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        const bool allocationFailed = allocationsLeft < 0;
        allocationsLeft = -1;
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
