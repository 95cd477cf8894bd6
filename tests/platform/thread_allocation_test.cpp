// Threads and their message queues when memory runs out. Whichever allocation fails,
// Create either gives a thread that runs its body or fails without one; it never leaves a
// thread running that nothing owns. A worker closing its queue gets back every message
// without allocating. The test binary links tests/support/failing_allocation.cpp, so
// that the calling thread's allocations fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/message_queue.h"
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

TEST(ThreadAllocation, ClosingAQueueHandsBackEveryMessageWithoutMemory)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    constexpr uintptr_t kCount = 100;
    for (uintptr_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(PostThreadMessage(self, 1000, i, 0));

    uintptr_t taken = 0;
    bool inOrder = true;
    qelvano::testing::FailAllocation(0, true); // an allocation here throws out of the test
    {
        LeftMessages left = CloseMessageQueue();
        for (ThreadMessage message; left.Take(message); ++taken)
            inOrder = inOrder && message.first == taken;
    }
    qelvano::testing::StopFailingAllocations();
    EXPECT_EQ(taken, kCount);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(PostThreadMessage(self, 1000, 0, 0));
}

// A post that needs memory there is none of is refused, not thrown out of (a stop posts
// its quit message from destructors); what was accepted is all handed back.
TEST(ThreadAllocation, APostWithoutMemoryIsRefused)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    size_t accepted = 0;
    qelvano::testing::FailAllocation(0, true); // an allocation that throws fails the test
    for (uintptr_t i = 0; i < 200; ++i)
        accepted += PostThreadMessage(self, 1000, i, 0) ? 1 : 0;
    qelvano::testing::StopFailingAllocations();
    EXPECT_LT(accepted, 200u) << "the queue grows by blocks, which cannot be had";
    EXPECT_TRUE(PostThreadMessage(self, 1000, 0, 0)) << "posts are taken again once there is memory";

    size_t taken = 0;
    LeftMessages left = CloseMessageQueue();
    for (ThreadMessage message; left.Take(message);)
        ++taken;
    EXPECT_EQ(taken, accepted + 1);
}

// A worker waits for its quit message: one that finds no memory is still delivered,
// after what was queued, so that a stop never waits for memory to come back.
TEST(ThreadAllocation, AQuitWithoutMemoryIsStillDelivered)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    size_t accepted = 0;
    qelvano::testing::FailAllocation(0, true);
    while (accepted < 1000 && PostThreadMessage(self, 1000, accepted, 0))
        ++accepted; // until the queue needs a block it cannot get
    const bool quit = PostThreadMessage(self, kQuitMessage, 7, 0);
    qelvano::testing::StopFailingAllocations();
    ASSERT_LT(accepted, 1000u);
    EXPECT_TRUE(quit);

    ThreadMessage message;
    size_t frames = 0;
    GetMessageResult got;
    while ((got = GetMessage(message, 0)) == GetMessageResult::message)
        EXPECT_EQ(message.first, frames++);
    EXPECT_EQ(frames, accepted);
    EXPECT_EQ(got, GetMessageResult::quit);
    EXPECT_EQ(message.first, 7u);
    EXPECT_EQ(GetMessage(message, 0), GetMessageResult::timeout);
    CloseMessageQueue();
}

} // namespace
} // namespace qelvano::platform
