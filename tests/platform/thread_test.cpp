/*
 * Runs real threads against the real clock to pin down how threads start, end and are waited for,
 * then how a recursive mutex and a counting semaphore behave between them. Bodies report through
 * atomics captured by reference, so a test waits for its thread, or destroys it, before it trusts
 * the final value. Semaphores hold a body at a known point where order matters, while short sleeps
 * only make an interleaving likely.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"

namespace qelvano::platform {
namespace {

TEST(Thread, RunsItsBodyAndIsWaitedFor)
{
    std::atomic<ThreadId> seen{0};
    auto thread = Thread::Create([&] { seen = CurrentThreadId(); });
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->Wait());
    EXPECT_TRUE(thread->Ended());
    EXPECT_NE(thread->Id(), 0u);
    EXPECT_EQ(seen, thread->Id());
    EXPECT_NE(thread->Id(), CurrentThreadId());
    EXPECT_FALSE(thread->Resume()); // was never suspended
}

TEST(Thread, SuspendedThreadStartsOnResume)
{
    std::atomic<bool> ran{false};
    // Keeps the body blocked after the resume, so the second bounded wait has a running thread to
    // time out on.
    Semaphore finish(0, 1);
    auto thread = Thread::Create(
        [&] {
            ran = true;
            finish.Wait();
        },
        {.suspended = true});
    ASSERT_NE(thread, nullptr);
    const uint32_t suspendedAt = Milliseconds();
    EXPECT_FALSE(thread->Wait(30)); // the bound is waited out: nothing resumes it
    // One millisecond less than the bound is accepted, so rounding in the millisecond count does
    // not fail the test.
    EXPECT_GE(ElapsedMs(Milliseconds(), suspendedAt), 29u);
    EXPECT_FALSE(thread->Wait(kWaitForever)); // would never return
    EXPECT_FALSE(ran);
    ASSERT_TRUE(thread->Resume());
    EXPECT_FALSE(thread->Resume());

    // Running and blocked: a bounded wait runs out, then the thread ends.
    const uint32_t start = Milliseconds();
    EXPECT_FALSE(thread->Wait(30));
    EXPECT_GE(ElapsedMs(Milliseconds(), start), 29u);
    EXPECT_FALSE(thread->Ended());
    finish.Signal();
    EXPECT_TRUE(thread->Wait(kWaitForever));
    EXPECT_TRUE(ran);
}

TEST(Thread, BoundedWaitSeesAResumeFromAnotherThread)
{
    auto thread = Thread::Create([] {}, {.suspended = true});
    ASSERT_NE(thread, nullptr);
    auto resumer = Thread::Create([&] {
        Sleep(20);
        thread->Resume();
    });
    EXPECT_TRUE(thread->Wait(10000));
    resumer->Wait();
}

TEST(Thread, DestroyedBeforeResumeNeverRunsItsBody)
{
    std::atomic<bool> ran{false};
    auto thread = Thread::Create([&] { ran = true; }, {.suspended = true});
    ASSERT_NE(thread, nullptr);
    // Destruction waits for a running body, as the next test checks, so a body started here would
    // already have set the flag.
    thread.reset();
    EXPECT_FALSE(ran);
}

TEST(Thread, DestructionWaitsForTheBody)
{
    std::atomic<bool> done{false};
    auto thread = Thread::Create([&] {
        Sleep(30);
        done = true;
    });
    thread.reset();
    EXPECT_TRUE(done);
}

TEST(Thread, WaitingForItselfFailsAtOnce)
{
    std::unique_ptr<Thread> thread;
    Semaphore created(0, 1);
    std::atomic<int> selfWait{-1};
    thread = Thread::Create([&] {
        // The body reads the variable that Create's result is assigned to, so it must not go on
        // until that assignment is done.
        created.Wait();
        selfWait = thread->Wait(kWaitForever) ? 1 : 0;
    });
    ASSERT_NE(thread, nullptr);
    created.Signal();
    ASSERT_TRUE(thread->Wait());
    EXPECT_EQ(selfWait, 0);
}

// A worker asked for a 10240-byte stack gets one it can really use.
TEST(Thread, SmallStackIsRaisedToAUsableSize)
{
    std::atomic<int> sum{0};
    auto thread = Thread::Create(
        [&] {
            volatile char buffer[64 * 1024];
            std::memset(const_cast<char *>(buffer), 1, sizeof(buffer));
            int total = 0;
            // One byte is read from each 4096-byte step of the 64 KiB buffer: 65536 / 4096 = 16
            // ones, hence the sum of 16. The buffer alone is over six times the 10240 bytes asked
            // for.
            for (size_t i = 0; i < sizeof(buffer); i += 4096)
                total += buffer[i];
            sum = total;
        },
        {.stackSize = 10240});
    ASSERT_NE(thread, nullptr);
    EXPECT_GE(thread->StackSize(), Thread::kMinimumStackSize);
    ASSERT_TRUE(thread->Wait());
    EXPECT_EQ(sum, 16);

    // One byte over 4 MiB is no whole number of pages, so a size rounded down would show here.
    auto large = Thread::Create([] {}, {.stackSize = 4 * 1024 * 1024 + 1});
    ASSERT_NE(large, nullptr);
    EXPECT_GE(large->StackSize(), 4u * 1024 * 1024 + 1);
}

TEST(Thread, ManyThreadsGetDistinctIds)
{
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 16; ++i)
        threads.push_back(Thread::Create([] { Sleep(1); }));
    std::vector<ThreadId> ids;
    for (auto &thread : threads) {
        ASSERT_NE(thread, nullptr);
        ids.push_back(thread->Id());
    }
    // Sorting puts equal ids side by side, where adjacent_find can see them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(Mutex, RecursiveMutexIsReenteredAndStillExcludesOthers)
{
    RecursiveMutex lock;
    std::atomic<bool> otherGotIt{false};
    std::unique_ptr<Thread> other;
    {
        std::lock_guard outer(lock);
        // The same thread locks again; a plain mutex would block here for good.
        std::lock_guard inner(lock);
        other = Thread::Create([&] {
            std::lock_guard guard(lock);
            otherGotIt = true;
        });
        Sleep(20);
        EXPECT_FALSE(otherGotIt);
    }
    // Waited for only after both guards are gone, since the other thread cannot end while this one
    // holds the lock.
    ASSERT_TRUE(other->Wait());
    EXPECT_TRUE(otherGotIt);
}

TEST(Semaphore, CountStopsAtItsMaximum)
{
    Semaphore semaphore(0, 3);
    EXPECT_TRUE(semaphore.Signal());
    EXPECT_TRUE(semaphore.Signal(2));
    EXPECT_FALSE(semaphore.Signal()); // beyond the maximum: nothing changes
    EXPECT_FALSE(semaphore.Signal(0));
    EXPECT_EQ(semaphore.Count(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Signal(3));
    EXPECT_FALSE(Semaphore(0, 2).Signal(3));

    // A starting count above the maximum is cut to it, 10 to 2, and a maximum of 0 becomes 1.
    Semaphore clamped(10, 2);
    EXPECT_EQ(clamped.Count(), 2u);
    EXPECT_EQ(Semaphore(0, 0).Maximum(), 1u);
}

TEST(Semaphore, TimedWaitRunsOutOrWakesOnSignal)
{
    Semaphore semaphore(0, 500);
    const uint32_t start = Milliseconds();
    EXPECT_FALSE(semaphore.Wait(40));
    EXPECT_GE(ElapsedMs(Milliseconds(), start), 39u);

    auto signaller = Thread::Create([&] {
        Sleep(20);
        semaphore.Signal();
    });
    EXPECT_TRUE(semaphore.Wait(10000));
    EXPECT_EQ(semaphore.Count(), 0u);
    signaller->Wait();
}

TEST(Semaphore, EveryCountIsTakenExactlyOnce)
{
    Semaphore semaphore(0, 500);
    std::atomic<int> taken{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(Thread::Create([&] {
            // A waiter leaves by itself once 100 ms bring it no count, so no stop signal is
            // needed.
            while (semaphore.Wait(100))
                ++taken;
        }));
    // 1000 signals pass through a maximum of 500. A refused signal adds nothing, so repeating it
    // until it is accepted still gives exactly 1000 counts.
    for (int i = 0; i < 1000; ++i)
        while (!semaphore.Signal())
            Sleep(0);
    for (auto &waiter : waiters)
        waiter->Wait();
    EXPECT_EQ(taken, 1000);
}

} // namespace
} // namespace qelvano::platform
