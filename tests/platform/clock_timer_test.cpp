/*
 * Checks the 32-bit millisecond clock across its wrap and the record kept of timer periods. The
 * clock tests first fix the arithmetic on given values, then shift the real clock close to the
 * wrap and sleep through it. The timer tests share a process-wide record, which has to be reset
 * before its counts mean anything.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/timer.h"

namespace qelvano::platform {
namespace {

TEST(Clock, WrapArithmetic)
{
    struct Case {
        uint32_t now, since;
        uint32_t elapsed;
        int32_t difference;
    };
    // The subtraction is modulo 2^32: 5 - 0xFFFFFFFB gives 10. The difference is the same bits
    // read as signed, so 0xFFFFFFF6 becomes -10.
    const Case cases[] = {
        {1000, 400, 600, 600},
        {5, 0xFFFFFFFBu, 10, 10},           // across the wrap
        {0, 0xFFFFFFFFu, 1, 1},
        {0xFFFFFFFBu, 5, 0xFFFFFFF6u, -10}, // the other way round
        {0x80000000u, 0, 0x80000000u, INT32_MIN},
        {0x7FFFFFFFu, 0, 0x7FFFFFFFu, INT32_MAX},
        {77, 77, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ElapsedMs(c.now, c.since), c.elapsed) << c.now << " " << c.since;
        EXPECT_EQ(DifferenceMs(c.now, c.since), c.difference) << c.now << " " << c.since;
        EXPECT_EQ(Reached(c.now, c.since), c.difference >= 0) << c.now << " " << c.since;
    }
    static_assert(Reached(3, 0xFFFFFFF0u) && !Reached(0xFFFFFFF0u, 3));
}

TEST(Clock, RunsOnAcrossTheWrap)
{
    // Starts the reading 16 ms before the wrap, so the 40 ms sleep is sure to cross it.
    testing::ClockOffset offset(testing::ClockOffset::Towards(0xFFFFFFF0u));
    const uint32_t before = Milliseconds();
    EXPECT_GE(before, 0xFFFFFF00u); // a little later than the wished reading, not wrapped yet
    Sleep(40);
    const uint32_t after = Milliseconds();
    EXPECT_LT(after, before); // the 32-bit reading wrapped ...
    EXPECT_GE(ElapsedMs(after, before), 39u); // ... and the elapsed time is still right
    EXPECT_LT(ElapsedMs(after, before), 60000u);
}

TEST(Clock, IsMonotonic)
{
    uint32_t last = Milliseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint32_t now = Milliseconds();
        EXPECT_GE(DifferenceMs(now, last), 0);
        last = now;
    }
}

TEST(Timer, CapabilitiesAndPeriodsAreRecorded)
{
    testing::ResetTimerRecord();
    TimerCaps caps;
    ASSERT_TRUE(GetTimerCaps(caps));
    EXPECT_EQ(caps.periodMin, 1u);
    EXPECT_GE(caps.periodMax, 1000u);

    EXPECT_TRUE(BeginTimerPeriod(caps.periodMin));
    EXPECT_TRUE(BeginTimerPeriod(5));
    EXPECT_FALSE(BeginTimerPeriod(0));
    // The refused period 0 is neither listed as open nor counted as begun.
    EXPECT_EQ(TimerPeriods().open, (std::vector<uint32_t>{1, 5}));
    EXPECT_TRUE(EndTimerPeriod(1));
    EXPECT_FALSE(EndTimerPeriod(1)); // nothing open with 1 any more
    EXPECT_TRUE(EndTimerPeriod(5));

    const TimerPeriodRecord record = TimerPeriods();
    EXPECT_TRUE(record.open.empty());
    EXPECT_EQ(record.begun, 2u);
    EXPECT_EQ(record.ended, 2u);
    EXPECT_EQ(record.failedEnds, 1u);
}

TEST(Timer, CapabilitiesCanBeMadeToFail)
{
    // The sevens are markers: a failing call must leave the caller's struct untouched.
    TimerCaps caps{7, 7};
    {
        testing::TimerCapsFailure failure;
        EXPECT_FALSE(GetTimerCaps(caps));
        EXPECT_EQ(caps.periodMin, 7u);
    }
    EXPECT_TRUE(GetTimerCaps(caps));
}

} // namespace
} // namespace qelvano::platform
