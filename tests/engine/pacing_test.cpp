// Pacing on the manual test clock: pictures are presented exactly when the presentation
// clock and the play state say, and stops end every wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/video_decoder.h"
#include "platform/testing.h"
#include "tests/engine/engine_harness.h"

namespace qelvano::engine::test {
namespace {

constexpr uint32_t kStart = 100000;

// A paced decode worker (bufferFrames 10) on the manual clock, recording the clock's
// reading at each presented picture.
class PacingTest : public ::testing::Test {
protected:
    PacingTest()
    {
        seen.SetHook([this](const QELVANO_VideoFrameInfo &) {
            std::lock_guard guard(lock);
            presented.push_back(clock.Now());
        });
    }
    void Start(const Clip &c, int32_t state = kNormal)
    {
        ASSERT_EQ(decoder.Init(0, 0, format::kVideoH264, c.width, c.height), 0);
        decoder.SetDecodeCallBack(&Collector::Callback, 3, seen.User());
        decoder.SetBufferFrames(10);
        decoder.SetPlayState(state);
        ASSERT_EQ(decoder.Start(), 0);
        for (const auto &r : c.records)
            ASSERT_TRUE(decoder.Post(format::MakeFrameNode(r.data(), uint32_t(r.size()), 0)));
    }
    // Lets the worker run up to its next wait, then moves the clock by `ms`.
    void Step(uint32_t ms)
    {
        ASSERT_TRUE(clock.WaitForSleepers(1));
        clock.Advance(ms);
    }
    std::vector<uint32_t> Presented()
    {
        std::lock_guard guard(lock);
        return presented;
    }
    ~PacingTest() override { decoder.Teardown(); }

    platform::testing::ManualClock clock{kStart};
    Collector seen{false};
    std::mutex lock;
    std::vector<uint32_t> presented;
    VideoDecoder decoder;
};

TEST_F(PacingTest, AtNormalSpeedEachPictureIsPresentedAtItsTimestamp)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 6});
    Start(clip);
    ASSERT_TRUE(seen.WaitFor(1)); // the first picture anchors the clock: at once
    for (size_t i = 1; i < clip.records.size(); ++i) {
        Step(39);
        Step(1);
        ASSERT_TRUE(seen.WaitFor(i + 1));
    }
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < clip.records.size(); ++i)
        expected.push_back(kStart + 40 * uint32_t(i));
    EXPECT_EQ(Presented(), expected);
}

TEST_F(PacingTest, SlowAndFastLevelsWaitTheirFixedTime)
{
    for (const auto &[state, wait] : std::vector<std::pair<int32_t, uint32_t>>{{3, 640}, {6, 80}, {8, 20}, {11, 1}}) {
        SCOPED_TRACE("state " + std::to_string(state));
        decoder.Teardown();
        {
            std::lock_guard guard(lock);
            presented.clear();
        }
        const size_t before = seen.Count();
        // Timestamps 1000 ms apart: ignored at these speeds.
        const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.stepMs = 1000, .limit = 4});
        Start(clip, state);
        ASSERT_TRUE(seen.WaitFor(before + 1));
        const uint32_t first = Presented().front();
        for (size_t i = 1; i < clip.records.size(); ++i) {
            if (wait > 1)
                Step(wait - 1);
            Step(1);
            ASSERT_TRUE(seen.WaitFor(before + i + 1));
        }
        const auto at = Presented();
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ(at[i], first + wait * uint32_t(i));
    }
}

TEST_F(PacingTest, AJumpOfMoreThanFourSecondsWaitsBrieflyAndReanchors)
{
    Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 4});
    // Picture 2 jumps 6 s ahead of picture 1; picture 3 follows it by 40 ms.
    for (size_t i = 2; i < 4; ++i) {
        format::FrameDescriptor d = format::ReadDescriptor(clip.records[i].data());
        d.timestamp += 6000;
        format::WriteDescriptor(d, clip.records[i].data());
    }
    Start(clip);
    ASSERT_TRUE(seen.WaitFor(1));
    Step(40);
    ASSERT_TRUE(seen.WaitFor(2));
    Step(35); // the jump: 35 ms instead of 6 s; the next picture re-anchors, at once
    ASSERT_TRUE(seen.WaitFor(4));
    EXPECT_EQ(Presented(), (std::vector<uint32_t>{kStart, kStart + 40, kStart + 75, kStart + 75}));
}

TEST_F(PacingTest, StopEndsALongPacingWaitWithoutTheClockMoving)
{
    Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.stepMs = 3900, .limit = 3});
    Start(clip);
    ASSERT_TRUE(seen.WaitFor(1));
    ASSERT_TRUE(clock.WaitForSleepers(1)); // in the 3.9 s wait
    decoder.Stop();                        // returns although the clock stands still
    EXPECT_FALSE(decoder.Running());
    EXPECT_EQ(seen.Count(), 1u);
    EXPECT_EQ(clock.Now(), kStart);
}

// Paused, the worker takes nothing however long it is paused, and waits on no timer: an
// idle paused port wakes no thread. Resumed, it plays on at once.
TEST_F(PacingTest, PausedTakesNothingWaitsOnNoTimerAndResumes)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 3});
    Start(clip, kPaused);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the worker settles
    EXPECT_EQ(clock.Sleepers(), 0u) << "a paused worker polls nothing";
    clock.Advance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.Count(), 0u);
    EXPECT_EQ(decoder.Pending(), 3);
    decoder.SetPlayState(kNormal);
    ASSERT_TRUE(seen.WaitFor(1)) << "the first picture anchors the clock: at once";
    Step(40);
    ASSERT_TRUE(seen.WaitFor(2));
    EXPECT_EQ(Presented(), (std::vector<uint32_t>{kStart + 5000, kStart + 5040}));
}

// The engine holds frames back until the pre-buffer is full, however long it waits, and
// waits for it on no timer.
TEST(EnginePacing, NothingPlaysBeforeThePreBufferIsFull)
{
    platform::testing::ManualClock clock{kStart};
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 12});
    Collector seen(false);
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .bufferFrames = 10, .collector = &seen});
    ASSERT_EQ(engine->Start(), 0);
    for (size_t i = 0; i < 9; ++i)
        ASSERT_EQ(engine->PushVideo(clip.records[i].data(), uint32_t(clip.records[i].size()), false, true), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clock.Sleepers(), 0u) << "buffering polls nothing";
    clock.Advance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.Count(), 0u);
    ASSERT_EQ(engine->PushVideo(clip.records[9].data(), uint32_t(clip.records[9].size()), false, true), 1);
    ASSERT_TRUE(seen.WaitFor(1)) << "the tenth frame starts playback";
    ASSERT_TRUE(clock.WaitForSleepers(1)); // the second picture waits for its time
    engine.reset(); // stops although the clock stands still
    EXPECT_EQ(seen.Count(), 1u);
}

} // namespace
} // namespace qelvano::engine::test
