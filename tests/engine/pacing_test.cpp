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
    void Start(const Clip &c, int32_t state = kNormal, uint32_t codec = format::kVideoH264)
    {
        ASSERT_EQ(decoder.Init(0, 0, codec, c.width, c.height), 0);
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

// A stream with B-frames, each frame stamped with its own picture's time: the pictures,
// which the decoder gives frames later and in display order, are presented at their own
// times, evenly, the ones it holds back at the end included.
TEST_F(PacingTest, BFramesArePresentedAtTheirOwnTimes)
{
    // Frames up to the end of a group of B-frames: their pictures are 0, 40, 80, ... ms.
    const struct {
        const char *name;
        uint32_t codec;
        size_t frames;
    } streams[] = {{"h264_high_bf2", format::kVideoH264, 12},
                   {"mpeg4_bf2", format::kVideoDivx, 13}};
    for (const auto &[name, codec, frames] : streams) {
        SCOPED_TRACE(name);
        decoder.Teardown();
        const size_t base = seen.Count();
        const size_t presentedBefore = Presented().size();
        const std::string es = std::string(name) + (codec == format::kVideoH264 ? ".h264" : ".m4v");
        const std::vector<uint32_t> times = ReadTimes("content/es/" + std::string(name) + ".pts");
        const Clip clip = LoadClip(es, codec, {.limit = frames, .times = times});
        ASSERT_EQ(clip.records.size(), frames);
        Start(clip, kNormal, codec);
        ASSERT_TRUE(decoder.PostEnd(0));
        ASSERT_TRUE(seen.WaitFor(base + 1));
        const uint32_t anchor = Presented().back();
        for (size_t i = 1; i < clip.records.size(); ++i) {
            Step(39);
            Step(1);
            ASSERT_TRUE(seen.WaitFor(base + i + 1)) << "picture " << i;
        }
        const std::vector<uint32_t> all = Presented();
        const std::vector<Seen> pictures = seen.Pictures();
        ASSERT_EQ(all.size(), presentedBefore + frames);
        for (size_t i = 0; i < frames; ++i) {
            EXPECT_EQ(all[presentedBefore + i], anchor + 40 * uint32_t(i)) << "picture " << i;
            EXPECT_EQ(pictures[base + i].timestamp, 40 * uint32_t(i)) << "picture " << i;
        }
    }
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
