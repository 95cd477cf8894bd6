// The manual test clock: the millisecond clock, Sleep and every bounded wait follow it;
// signals, posts and thread ends still wake their waiters at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/semaphore.h"
#include "platform/testing.h"
#include "platform/thread.h"

namespace qelvano::platform {
namespace {

using testing::ManualClock;

// Starts `body` on a thread of its own; the thread is waited for at the end of the scope.
std::unique_ptr<Thread> Start(std::function<void()> body, bool messageQueue = false)
{
    auto thread = Thread::Create(std::move(body), {.messageQueue = messageQueue});
    EXPECT_NE(thread, nullptr);
    return thread;
}

TEST(ManualClock, MillisecondsFollowIt)
{
    const uint32_t before = Milliseconds();
    {
        ManualClock clock;
        EXPECT_EQ(clock.Now(), 1000u);
        EXPECT_EQ(Milliseconds(), 1000u);
        clock.Advance(40);
        EXPECT_EQ(Milliseconds(), 1040u);
        Sleep(0); // only yields: nothing to wait for, nothing registered
        EXPECT_EQ(clock.Sleepers(), 0u);
        Semaphore empty(0, 1);
        EXPECT_FALSE(empty.Wait(0)); // only looks
        EXPECT_EQ(Milliseconds(), 1040u);
    }
    // The real clock again, offset and all.
    EXPECT_GE(DifferenceMs(Milliseconds(), before), 0);
    testing::ClockOffset offset(testing::ClockOffset::Towards(0x12345678u));
    EXPECT_LT(ElapsedMs(Milliseconds(), 0x12345678u), 60000u);
}

TEST(ManualClock, SleeperWakesOnlyWhenAdvancedFarEnough)
{
    ManualClock clock(5000);
    std::atomic<uint32_t> wokeAt{0};
    auto sleeper = Start([&] {
        Sleep(100);
        wokeAt = Milliseconds();
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(60);
    clock.Advance(39);
    EXPECT_EQ(clock.Sleepers(), 1u);
    EXPECT_FALSE(sleeper->Wait(0));
    clock.Advance(1);
    EXPECT_EQ(clock.Sleepers(), 0u); // its time has come
    ASSERT_TRUE(sleeper->Wait(kWaitForever));
    EXPECT_EQ(wokeAt, 5100u);
}

TEST(ManualClock, SleepersWakeInTheOrderOfTheirEnds)
{
    ManualClock clock;
    std::atomic<int> woken{0};
    std::atomic<int> order[3] = {-1, -1, -1};
    std::unique_ptr<Thread> sleepers[3];
    const uint32_t lengths[3] = {30, 10, 20};
    for (int i = 0; i < 3; ++i)
        sleepers[i] = Start([&, i] {
            Sleep(lengths[i]);
            order[i] = woken++;
        });
    ASSERT_TRUE(clock.WaitForSleepers(3));
    clock.Advance(15);
    ASSERT_TRUE(sleepers[1]->Wait(kWaitForever));
    EXPECT_EQ(clock.Sleepers(), 2u);
    clock.Advance(5);
    ASSERT_TRUE(sleepers[2]->Wait(kWaitForever));
    EXPECT_FALSE(sleepers[0]->Wait(0));
    clock.Advance(1000); // far past the last end: wakes it just the same
    ASSERT_TRUE(sleepers[0]->Wait(kWaitForever));
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 1);
    EXPECT_EQ(order[0], 2);
}

// Each step goes to the earliest wait's end, and only as far.
TEST(ManualClock, AdvanceToNextWaitStepsFromEndToEnd)
{
    ManualClock clock(2000);
    EXPECT_EQ(clock.AdvanceToNextWait(), 0u); // nothing waits: the clock stands
    EXPECT_EQ(clock.Now(), 2000u);
    std::atomic<int> woken{0};
    std::unique_ptr<Thread> sleepers[2];
    const uint32_t lengths[2] = {30, 10};
    for (int i = 0; i < 2; ++i)
        sleepers[i] = Start([&, i] {
            Sleep(lengths[i]);
            ++woken;
        });
    ASSERT_TRUE(clock.WaitForSleepers(2));
    EXPECT_EQ(clock.AdvanceToNextWait(), 10u);
    ASSERT_TRUE(sleepers[1]->Wait(kWaitForever));
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(clock.AdvanceToNextWait(), 20u);
    ASSERT_TRUE(sleepers[0]->Wait(kWaitForever));
    EXPECT_EQ(clock.Now(), 2030u);
    EXPECT_EQ(clock.AdvanceToNextWait(), 0u);
}

TEST(ManualClock, SemaphoreWaitTimesOutOnAdvanceAndIsStillWokenBySignal)
{
    ManualClock clock;
    Semaphore semaphore(0, 4);
    std::atomic<int> result{-1};
    auto timedOut = Start([&] { result = semaphore.Wait(500); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(499);
    EXPECT_FALSE(timedOut->Wait(0));
    clock.Advance(1);
    ASSERT_TRUE(timedOut->Wait(kWaitForever));
    EXPECT_EQ(result, 0);

    const uint32_t before = clock.Now();
    auto signalled = Start([&] { result = semaphore.Wait(500); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    ASSERT_TRUE(semaphore.Signal());
    ASSERT_TRUE(signalled->Wait(kWaitForever)); // at once, the clock standing still
    EXPECT_EQ(result, 1);
    EXPECT_EQ(clock.Now(), before);
    EXPECT_EQ(semaphore.Count(), 0u);

    // An unbounded wait is not the clock's: a signal alone ends it.
    auto unbounded = Start([&] { result = semaphore.Wait(); });
    ASSERT_TRUE(semaphore.Signal());
    ASSERT_TRUE(unbounded->Wait(kWaitForever));
    EXPECT_EQ(result, 1);
}

TEST(ManualClock, GetMessageTimesOutOnAdvanceAndIsStillWokenByAPost)
{
    ManualClock clock;
    std::atomic<int> first{-1}, second{-1};
    std::atomic<uintptr_t> got{0};
    auto receiver = Start(
        [&] {
            ThreadMessage message;
            first = static_cast<int>(GetMessage(message, 300));
            second = static_cast<int>(GetMessage(message, 300));
            got = message.first;
        },
        true);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(299);
    EXPECT_EQ(clock.Sleepers(), 1u);
    clock.Advance(1);
    // The first wait is over; the second parks on the clock again.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(first, static_cast<int>(GetMessageResult::timeout));
    ASSERT_TRUE(PostThreadMessage(receiver->Id(), 0x400, 77, 0));
    ASSERT_TRUE(receiver->Wait(kWaitForever));
    EXPECT_EQ(second, static_cast<int>(GetMessageResult::message));
    EXPECT_EQ(got, 77u);
}

TEST(ManualClock, ThreadWaitTimesOutOnAdvanceAndIsStillWokenByTheEnd)
{
    ManualClock clock;
    Semaphore release(0, 1);
    auto worker = Start([&] { release.Wait(); });
    // This thread is the one that waits; a helper moves the clock once it is parked.
    auto advancer = Start([&] {
        if (clock.WaitForSleepers(1))
            clock.Advance(200);
    });
    EXPECT_FALSE(worker->Wait(200));
    ASSERT_TRUE(advancer->Wait(kWaitForever));
    EXPECT_FALSE(worker->Ended());

    auto releaser = Start([&] {
        if (clock.WaitForSleepers(1))
            release.Signal();
    });
    EXPECT_TRUE(worker->Wait(200)); // the body returns while the clock stands still
    ASSERT_TRUE(releaser->Wait(kWaitForever));
}

TEST(ManualClock, RunsAcrossTheWrap)
{
    ManualClock clock(0xFFFFFFF0u);
    std::atomic<uint32_t> wokeAt{0};
    const uint32_t start = Milliseconds();
    auto sleeper = Start([&] {
        Sleep(0x20);
        wokeAt = Milliseconds();
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(0x10);
    EXPECT_EQ(Milliseconds(), 0u); // wrapped ...
    EXPECT_EQ(ElapsedMs(Milliseconds(), start), 0x10u);
    EXPECT_EQ(clock.Sleepers(), 1u); // ... and the sleep is not over for it
    clock.Advance(0x0F);
    EXPECT_EQ(clock.Sleepers(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(sleeper->Wait(kWaitForever));
    EXPECT_EQ(wokeAt, 0x10u);
    EXPECT_TRUE(Reached(wokeAt, start + 0x20));
}

TEST(ManualClock, OneAdvanceMayPassManyWraps)
{
    ManualClock clock(0x80000000u);
    Semaphore semaphore(0, 1);
    std::atomic<int> result{-1};
    auto waiter = Start([&] { result = semaphore.Wait(0xFFFFFFF0u); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(0xFFFFFFEFu);
    EXPECT_EQ(clock.Sleepers(), 1u);
    clock.Advance(0xFFFFFFFFu); // far past it: a 32-bit comparison would see it still to come
    ASSERT_TRUE(waiter->Wait(kWaitForever));
    EXPECT_EQ(result, 0);
}

TEST(ManualClock, WaitsStillPendingWhenItGoesRunOut)
{
    std::optional<ManualClock> clock(std::in_place);
    Semaphore semaphore(0, 1);
    std::atomic<int> waited{-1}, slept{0};
    auto waiter = Start([&] { waited = semaphore.Wait(100000); });
    auto sleeper = Start([&] {
        Sleep(100000);
        slept = 1;
    });
    ASSERT_TRUE(clock->WaitForSleepers(2));
    clock.reset();
    ASSERT_TRUE(waiter->Wait(kWaitForever));
    ASSERT_TRUE(sleeper->Wait(kWaitForever));
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(slept, 1);
}

TEST(ManualClock, WaitForSleepersGivesUpAfterItsRealLimit)
{
    ManualClock clock;
    EXPECT_FALSE(clock.WaitForSleepers(1, 20));
    EXPECT_TRUE(clock.WaitForSleepers(0, 20));
}

} // namespace
} // namespace qelvano::platform
