// The presentation clock's pacing step: waits at normal speed by timestamp, jumps of
// four seconds either way re-anchor, fixed waits at the other speeds.
#include "engine/presentation_clock.h"

#include <gtest/gtest.h>

#include "engine/play_state.h"

namespace qelvano::engine {
namespace {

TEST(PresentationClock, TheFirstPictureAnchorsAndTheNextWaitUntilTheyAreDue)
{
    PresentationClock clock;
    bool resync = false;
    // Timestamp 1000 is tied to clock 50000, so 1040 is due at 50040 and 1080 at 50080; at 50100
    // the latter is 20 ms late.
    EXPECT_EQ(clock.Step(1000, 50000, kNormal, false, resync), 0u) << "anchor";
    EXPECT_EQ(clock.Step(1040, 50000, kNormal, false, resync), 40u);
    EXPECT_EQ(clock.Step(1040, 50030, kNormal, false, resync), 10u);
    EXPECT_EQ(clock.Step(1080, 50100, kNormal, false, resync), 0u) << "late: at once";
    EXPECT_FALSE(resync);
}

TEST(PresentationClock, JumpsOfFourSecondsReanchorOnTheNextPicture)
{
    struct Case {
        uint32_t timestamp;
        uint32_t expectedWait;
        bool expectedResync;
    };
    // Anchored at timestamp 10000, clock 0; asked at clock 0.
    for (const Case c : {Case{13999, 3999, false}, Case{14000, PresentationClock::kJumpWaitMs, true},
                         Case{6000, 0, false}, Case{5999, 0, true}}) {
        PresentationClock clock;
        bool resync = false;
        clock.Step(10000, 0, kNormal, false, resync);
        EXPECT_EQ(clock.Step(c.timestamp, 0, kNormal, false, resync), c.expectedWait) << c.timestamp;
        EXPECT_EQ(resync, c.expectedResync) << c.timestamp;
        if (resync) {
            // The flag set by the jump goes back in, making this picture the new anchor at clock
            // 7. The 40 ms wait after it proves that: against the old anchor, 6079 would be late
            // and wait 0.
            EXPECT_EQ(clock.Step(c.timestamp + 40, 7, kNormal, false, resync), 0u) << "re-anchored";
            EXPECT_FALSE(resync);
            EXPECT_EQ(clock.Step(c.timestamp + 80, 7, kNormal, false, resync), 40u);
        }
    }
}

TEST(PresentationClock, TimestampsAndTheClockWrap)
{
    PresentationClock clock;
    bool resync = false;
    clock.Step(0xFFFFFFF0u, 0xFFFFFFFFu, kNormal, false, resync);
    // Modulo 2^32 the timestamp moved by 0x28 = 40 and the clock by 0x10 = 16, which leaves 24.
    EXPECT_EQ(clock.Step(0x18, 0xFFFFFFFFu + 0x10, kNormal, false, resync), 24u);
    EXPECT_FALSE(resync);
}

TEST(PresentationClock, ResyncFlagsReanchor)
{
    PresentationClock clock;
    bool resync = false;
    clock.Step(0, 0, kNormal, false, resync);
    // Without the flag this picture would wait 3000 ms.
    EXPECT_EQ(clock.Step(3000, 0, kNormal, true, resync), 0u) << "the frame's resync flag";
    EXPECT_EQ(clock.Step(3040, 0, kNormal, false, resync), 40u);
    resync = true;
    // 9000 lies 6000 ms past the anchor at 3000, yet the flag wins over the jump: no wait, and no
    // new resync request.
    EXPECT_EQ(clock.Step(9000, 0, kNormal, false, resync), 0u) << "the decoder's clockResync";
    EXPECT_FALSE(resync) << "used up";
}

TEST(PresentationClock, OtherSpeedsWaitTheirFixedTimeWhateverTheTimestamps)
{
    const std::pair<int32_t, uint32_t> waits[] = {{3, 640}, {4, 320}, {5, 160}, {6, 80}, {8, 20},
                                                  {9, 10},  {10, 5},  {11, 1},  {12, 0}, {0, 0}};
    for (const auto &[state, wait] : waits) {
        PresentationClock clock;
        bool resync = false;
        clock.Step(0, 0, kNormal, false, resync);
        // A timestamp 100 s past the anchor would be a jump at normal speed; here it neither
        // changes the wait nor asks for a resync.
        EXPECT_EQ(clock.Step(100000, 5, state, false, resync), wait) << "state " << state;
        EXPECT_FALSE(resync);
    }
}

} // namespace
} // namespace qelvano::engine
