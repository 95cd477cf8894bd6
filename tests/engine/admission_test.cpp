// Admission into the frame queue: the capacity limit, the resync flag after a refusal,
// the end of buffering; and the engine's pre-buffer depth and queued count.
#include "engine/admission.h"
#include "engine/engine_signals.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/playback_engine.h"

namespace qelvano::engine {
namespace {

// One 48-byte payload serves both kinds of frame. These tests look only at counts, flags and
// return values, so its content plays no part.
const std::vector<uint8_t> kRecord(48, 1);

// Returns what Admit returns: 1 when the frame is queued, 0 when it is refused. The last argument
// is what separates this from Sound, which passes false there.
int Video(FrameQueue *q, AdmissionState &s, bool discontinuity = false, bool blocking = true)
{
    return Admit(q, s, kRecord.data(), uint32_t(kRecord.size()), discontinuity, blocking, true);
}

int Sound(FrameQueue *q, AdmissionState &s, bool blocking = true)
{
    return Admit(q, s, kRecord.data(), uint32_t(kRecord.size()), false, blocking, false);
}

TEST(Admission, BufferingEndsAtTheDepthAndTheLimitIsReserveAboveIt)
{
    FrameQueue q;
    AdmissionState s; // depth 10, reserve 10
    platform::WakeUp wake;
    s.wake = &wake;
    // The engine thread waiting for the pre-buffer is told only when it fills.
    platform::WakeUp::Ticket t = wake.Prepare(kWakeBuffer);
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(Video(&q, s), 1);
    EXPECT_FALSE(s.bufferFilled);
    EXPECT_FALSE(wake.Wait(t, 0));
    ASSERT_EQ(Video(&q, s), 1);
    EXPECT_TRUE(s.bufferFilled) << "the tenth video frame fills the pre-buffer";
    EXPECT_TRUE(wake.Wait(t, 0)) << "and wakes the engine thread waiting for it";
    t = wake.Prepare(kWakeBuffer);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Video(&q, s), 1);
    EXPECT_FALSE(wake.Wait(t, 0)) << "once";
    EXPECT_EQ(q.Count(), 20u);
    EXPECT_EQ(Video(&q, s), 0) << "20 queued: a video frame is refused";
    EXPECT_EQ(Sound(&q, s), 0) << "so is a sound frame: the limit counts video frames";
    q.Pop();
    EXPECT_EQ(Video(&q, s), 1);
}

TEST(Admission, SoundNeverEndsBuffering)
{
    FrameQueue q;
    AdmissionState s;
    // With a depth of 1 a single video frame would end buffering, so five sound frames that leave
    // it unfinished show that sound is not counted.
    s.bufferFrames = 1;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Sound(&q, s), 1);
    EXPECT_FALSE(s.bufferFilled);
    EXPECT_EQ(q.Count(), 0u);
}

TEST(Admission, ARefusalWithoutBlockingMarksTheNextAcceptedFrame)
{
    struct Case {
        bool blocking;
        uint32_t expectedFlags;
    };
    // The refused push is the only step that differs: refused without blocking, the next accepted
    // frame carries the resync flag; refused with blocking, its flags stay 0.
    for (const Case c : {Case{false, format::kFrameResync}, Case{true, 0}}) {
        FrameQueue q;
        AdmissionState s;
        // Depth 0 plus reserve 1 gives a limit of one video frame, so a second push without a Pop
        // between is refused.
        s.bufferFrames = 0;
        s.queueReserve = 1;
        ASSERT_EQ(Video(&q, s), 1);
        EXPECT_EQ(q.Pop()->flags, format::kFrameResync) << "the first frame re-anchors";
        ASSERT_EQ(Video(&q, s), 1);
        EXPECT_EQ(Video(&q, s, false, c.blocking), 0);
        // This frame was queued before the refusal, so it stays unmarked. Popping it also makes
        // the room that the next push needs.
        EXPECT_EQ(q.Pop()->flags, 0u);
        ASSERT_EQ(Video(&q, s), 1);
        EXPECT_EQ(q.Pop()->flags, c.expectedFlags) << "blocking " << c.blocking;
        ASSERT_EQ(Video(&q, s, true), 1);
        EXPECT_EQ(q.Pop()->flags, format::kFrameResync) << "a discontinuity is marked too";
    }
}

TEST(Admission, NoQueueRefuses)
{
    AdmissionState s;
    // A new state starts with the flag set, as the first frame's mark in the test above shows. It
    // is cleared here so that only the refusal can set it.
    s.videoResync = false;
    EXPECT_EQ(Video(nullptr, s, false, false), 0);
    EXPECT_TRUE(s.videoResync);
}

// The engine without its parts: the depth is capped at 200 and the queued count is what
// lies beyond the pre-buffer.
TEST(EngineQueue, DepthCapAndQueuedFrames)
{
    PlaybackEngine engine;
    StreamInfo info;
    info.videoCodec = 0; // no codec: Create fails and leaves no parts
    engine.SetStreamInfo(info);
    EXPECT_EQ(engine.Create(352, 288), -1);
    EXPECT_FALSE(engine.HasDecoder());
    // With no parts created, a push reports 0, as a refusal does, and the queued count stays 0.
    EXPECT_EQ(engine.PushVideo(kRecord.data(), uint32_t(kRecord.size()), false, true), 0);
    EXPECT_EQ(engine.QueuedFrames(), 0);
    EXPECT_EQ(engine.SetBufferFrames(300), 1);
    EXPECT_EQ(engine.Start(), -1);
    int32_t w = 0, h = 0;
    // The size query still succeeds after the failed Create, unlike Start and the display and
    // sound calls around it.
    EXPECT_EQ(engine.GetVideoSize(&w, &h), 1);
    EXPECT_EQ(engine.Refresh(), 0);
    EXPECT_EQ(engine.CapPic("x.bmp"), 0);
    EXPECT_EQ(engine.SetMute(1), 0);
    EXPECT_EQ(engine.SetVolume(100), 0);
    EXPECT_EQ(engine.SetDisplayRect(0, nullptr, 0, 0), 0);
    EXPECT_TRUE(engine.Drained());
}

} // namespace
} // namespace qelvano::engine
