// The decode worker on its own and inside the engine: the key and gap gates, nothing
// decoded without window and callback, pause and single step, stream headers that
// change the size or the codec, and stops from every state, also from inside the
// decode callback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/video_decoder.h"
#include "platform/bits.h"
#include "tests/engine/engine_harness.h"
#include "tests/platform/h264_support.h"

namespace qelvano::engine::test {
namespace {

using Clock = std::chrono::steady_clock;

// A worker on H.264 (or MPEG-4) with a collecting callback, pacing off.
class WorkerTest : public ::testing::Test {
protected:
    void Make(uint32_t codec, const Clip &c, bool callback = true, int32_t bufferFrames = 0)
    {
        StartXvid();
        ASSERT_EQ(decoder.Init(0, 0, codec, c.width, c.height), 0);
        if (callback)
            decoder.SetDecodeCallBack(&Collector::Callback, 3, collector.User());
        decoder.SetBufferFrames(bufferFrames);
        ASSERT_EQ(decoder.Start(), 0);
    }
    void Post(const std::vector<uint8_t> &record, uint32_t flags = 0)
    {
        ASSERT_TRUE(decoder.Post(format::MakeFrameNode(record.data(), uint32_t(record.size()), flags)));
    }
    bool WaitIdle(uint32_t ms = 20000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!decoder.Idle())
            if (Clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    std::vector<uint32_t> Timestamps()
    {
        std::vector<uint32_t> ts;
        for (const Seen &s : collector.Pictures())
            ts.push_back(s.timestamp);
        return ts;
    }

    Collector collector{false};
    VideoDecoder decoder;
};

TEST_F(WorkerTest, FramesBeforeTheFirstKeyFrameAreDropped)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 40});
    Make(format::kVideoH264, clip);
    for (size_t i = 10; i < clip.records.size(); ++i) // starts in mid-GOP
        Post(clip.records[i]);
    ASSERT_TRUE(WaitIdle());
    const auto ts = Timestamps();
    ASSERT_EQ(ts.size(), 15u);
    EXPECT_EQ(ts.front(), clip.timestamps[25]) << "the key frame is the first picture";
}

TEST_F(WorkerTest, ABreakInTheNumberingWaitsForTheNextKeyFrame)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 30});
    Make(format::kVideoH264, clip);
    for (size_t i = 0; i < clip.records.size(); ++i)
        if (i != 3) // sequence numbers 0, 1, 2, 4, ...
            Post(clip.records[i]);
    ASSERT_TRUE(WaitIdle());
    std::vector<uint32_t> expected = {clip.timestamps[0], clip.timestamps[1], clip.timestamps[2]};
    for (size_t i = 25; i < 30; ++i)
        expected.push_back(clip.timestamps[i]);
    EXPECT_EQ(Timestamps(), expected);
    EXPECT_TRUE(decoder.ClockResync()) << "the clock re-anchors after the break";
}

TEST_F(WorkerTest, NothingIsDecodedWithoutWindowAndCallbackUntilOneIsSet)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 30});
    Make(format::kVideoH264, clip, false);
    for (size_t i = 0; i < 5; ++i)
        Post(clip.records[i]);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(decoder.Synced()) << "nothing was fed to the codec";
    decoder.SetDecodeCallBack(&Collector::Callback, 3, collector.User());
    for (size_t i = 5; i < 30; ++i)
        Post(clip.records[i]);
    ASSERT_TRUE(WaitIdle());
    const auto ts = Timestamps();
    ASSERT_EQ(ts.size(), 5u);
    EXPECT_EQ(ts.front(), clip.timestamps[25]);
}

TEST_F(WorkerTest, PauseTakesNothingAndEachStepGivesOneFrame)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 8});
    decoder.SetPlayState(kPaused);
    Make(format::kVideoH264, clip, true, 10);
    for (size_t i = 0; i < 2; ++i)
        Post(clip.records[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(decoder.Pending(), 2) << "paused: no message is taken";
    EXPECT_EQ(collector.Count(), 0u);

    decoder.SetPlayState(kSingleStep);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(collector.Count(), 0u) << "no step asked yet";
    for (size_t step = 1; step <= 2; ++step) {
        decoder.SetStepRequest(kStepRequest);
        ASSERT_TRUE(collector.WaitFor(step));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(collector.Count(), step) << "one frame per step";
        EXPECT_EQ(decoder.StepRequest(), 0);
    }
    // A resume goes on with the frames that follow.
    decoder.SetPlayState(kNormal);
    decoder.ResyncClock();
    for (size_t i = 2; i < clip.records.size(); ++i)
        Post(clip.records[i]);
    ASSERT_TRUE(collector.WaitFor(clip.records.size()));
    std::vector<uint32_t> expected(clip.timestamps.begin(), clip.timestamps.end());
    EXPECT_EQ(Timestamps(), expected);
}

TEST_F(WorkerTest, QueuedFramesAreFreedWhenTheWorkerStops)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 20});
    decoder.SetPlayState(kPaused);
    Make(format::kVideoH264, clip);
    for (const auto &r : clip.records)
        Post(r);
    decoder.Stop(); // the address sanitizer reports the nodes if they leak
    EXPECT_EQ(decoder.Pending(), 0);
    EXPECT_TRUE(decoder.Idle());
    EXPECT_FALSE(decoder.Post(format::MakeFrameNode(clip.records[0].data(), 40, 0)));
    // Start after Stop runs a new worker on the same codec.
    decoder.SetPlayState(kNormal);
    ASSERT_EQ(decoder.Start(), 0);
    for (const auto &r : clip.records)
        Post(r);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(collector.Count(), clip.records.size());
}

// Stops return promptly in every state: the pause and step polls and the pacing waits
// end as soon as the worker is told to stop.
struct StopCase {
    const char *name;
    int32_t playState;
    uint32_t jumpMs; // the second picture's distance from the first
};

class StopTest : public WorkerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopAndTeardownReturnPromptly)
{
    const StopCase c = GetParam();
    Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.stepMs = c.jumpMs, .limit = 3});
    for (bool teardown : {false, true}) {
        SCOPED_TRACE(teardown ? "Teardown" : "Stop");
        VideoDecoder d;
        Collector seen(false);
        ASSERT_EQ(d.Init(0, 0, format::kVideoH264, clip.width, clip.height), 0);
        d.SetDecodeCallBack(&Collector::Callback, 3, seen.User());
        d.SetBufferFrames(10);
        d.SetPlayState(c.playState == kPaused ? kPaused : kNormal);
        ASSERT_EQ(d.Start(), 0);
        for (const auto &r : clip.records)
            ASSERT_TRUE(d.Post(format::MakeFrameNode(r.data(), uint32_t(r.size()), 0)));
        if (c.playState != kPaused) {
            ASSERT_TRUE(seen.WaitFor(1)); // the first picture anchors the clock
            d.SetPlayState(c.playState);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // into the wait
        const auto start = Clock::now();
        if (teardown)
            d.Teardown();
        else
            d.Stop();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // Every wait here is at least 3.9 s long (slow level 3: 640 ms per picture, two
        // pictures left); a stop that waited for it would take that long.
        EXPECT_LT(took.count(), 1200) << c.name;
        EXPECT_FALSE(d.Running());
        EXPECT_LT(seen.Count(), clip.records.size());
    }
}

INSTANTIATE_TEST_SUITE_P(States, StopTest,
                         ::testing::Values(StopCase{"paused", kPaused, 40},
                                           StopCase{"single step", kSingleStep, 40},
                                           StopCase{"slow level 3", 3, 40},
                                           StopCase{"long pacing wait", kNormal, 3900}),
                         [](const auto &test) {
                             std::string n = test.param.name;
                             for (char &ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

// A decode callback that stops or tears down its own worker, captures, or destroys the
// whole engine, is not waited for by itself: the call returns, nothing more is shown and
// the worker ends once the callback has returned.
TEST(CallbackStops, ACallbackThatStopsItsOwnWorkerReturnsAtOnce)
{
    StartXvid();
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 10});
    const std::string dir = Scratch("callback_stops");
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        VideoDecoder d;
        Collector seen(false);
        std::atomic<int> captured{-1};
        seen.SetHook([&](const QELVANO_VideoFrameInfo &) {
            if (seen.Count() != 3)
                return;
            captured = d.CapPic((dir + "/inside.bmp").c_str()); // the picture lock is ours
            if (mode == 0)
                d.Stop();
            else
                d.Teardown();
            EXPECT_FALSE(d.Running());
            EXPECT_EQ(d.Start(), -1) << "a worker cannot restart itself before it has ended";
        });
        ASSERT_EQ(d.Init(0, 0, format::kVideoH264, clip.width, clip.height), 0);
        d.SetDecodeCallBack(&Collector::Callback, 3, seen.User());
        d.SetBufferFrames(0);
        ASSERT_EQ(d.Start(), 0);
        for (const auto &r : clip.records)
            d.Post(format::MakeFrameNode(r.data(), uint32_t(r.size()), 0));
        ASSERT_TRUE(seen.WaitFor(3));
        for (int i = 0; i < 2000 && !d.Idle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(d.Idle()) << "the frames still posted were discarded";
        EXPECT_EQ(seen.Count(), 3u);
        EXPECT_EQ(captured, 1);
        if (mode == 2) {
            // Restarted from this thread: it waits for the old worker to end first.
            d.SetDecodeCallBack(nullptr, 0, 0);
            EXPECT_EQ(d.Start(), d.Ready() ? 0 : -1);
        }
    }
}

TEST(CallbackStops, ACallbackThatDestroysItsEngineDoesNotDeadlock)
{
    StartXvid();
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 20});
    // The worker leaves its callback after the engine is gone, with nothing to wait for
    // it by: the collector outlives the test.
    static Collector &seen = *new Collector(false);
    std::unique_ptr<PlaybackEngine> engine =
        MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height, .collector = &seen});
    std::atomic<bool> destroyed{false};
    std::mutex engineLock;
    seen.SetHook([&](const QELVANO_VideoFrameInfo &) {
        if (seen.Count() != 2)
            return;
        std::unique_ptr<PlaybackEngine> dying;
        {
            std::lock_guard guard(engineLock);
            dying = std::move(engine);
        }
        dying.reset(); // the engine's teardown, on its own decode worker
        destroyed = true;
    });
    ASSERT_EQ(engine->Start(), 0);
    for (const auto &r : clip.records) {
        std::lock_guard guard(engineLock);
        if (!engine)
            break;
        engine->PushVideo(r.data(), uint32_t(r.size()), false, false);
    }
    ASSERT_TRUE(seen.WaitFor(2));
    for (int i = 0; i < 2000 && !destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(destroyed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(seen.Count(), 3u) << "nothing more is shown after the callback returned";
}

// Stream headers embedded in frames: a new size keeps the codec and the decoder follows
// it; a new codec starts the decoder again. Every picture arrives, with the new size.
TEST(HeaderChange, ANewSizeAndANewCodecPlayOn)
{
    struct Case {
        const char *first;
        uint32_t firstCodec;
        const char *second;
        uint32_t secondCodec;
    };
    for (const Case c : {Case{"mpeg4_4s.m4v", format::kVideoDivx, "mpeg4_d1_4s.m4v", format::kVideoDivx},
                         Case{"mpeg4_4s.m4v", format::kVideoDivx, "h264_4s.h264", format::kVideoH264},
                         Case{"h264_4s.h264", format::kVideoH264, "h264_1080p_2s.h264", format::kVideoH264}}) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        Clip clip = LoadClip(c.first, c.firstCodec, {.longForm = true, .limit = 30});
        const Clip next = LoadClip(c.second, c.secondCodec,
                                   {.start = 1200, .longForm = true, .embedAt = {0}, .limit = 30});
        Append(clip, next);
        Collector seen;
        auto engine = MakeEngine({.codec = c.firstCodec, .width = 320, .height = 240, .collector = &seen});
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(PlayOut(*engine, clip));
        const std::vector<Seen> pictures = seen.Pictures();
        ASSERT_EQ(pictures.size(), 60u);
        for (size_t i = 0; i < 60; ++i) {
            EXPECT_EQ(pictures[i].timestamp, clip.timestamps[i]);
            EXPECT_EQ(pictures[i].width, i < 30 ? 320 : next.width);
            EXPECT_EQ(pictures[i].height, i < 30 ? 240 : next.height);
        }
        const auto reference = FfmpegPictures(next.path, next.width, next.height);
        for (size_t i = 0; i < 30; ++i) {
            if (c.secondCodec == format::kVideoH264)
                EXPECT_EQ(pictures[30 + i].planes, reference[i]) << i;
            else
                EXPECT_GE(Psnr(pictures[30 + i].planes, reference[i]), 40.0) << i;
        }
        int32_t w = 0, h = 0;
        engine->GetVideoSize(&w, &h);
        EXPECT_EQ(w, next.width);
        EXPECT_EQ(h, next.height);
    }
}

TEST(EngineAdmission, ThePreBufferHoldsFramesBackAndTheDepthIsCapped)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264);
    Collector seen(false);
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .bufferFrames = 10, .collector = &seen});
    ASSERT_EQ(engine->Start(), 0);
    for (size_t i = 0; i < 9; ++i)
        ASSERT_EQ(engine->PushVideo(clip.records[i].data(), uint32_t(clip.records[i].size()), false, true), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.Count(), 0u) << "nothing plays before the pre-buffer is full";
    EXPECT_EQ(engine->QueuedFrames(), 0);
    ASSERT_EQ(engine->PushVideo(clip.records[9].data(), uint32_t(clip.records[9].size()), false, true), 1);
    ASSERT_TRUE(seen.WaitFor(1));

    // Depth 300 is stored as 200: with reserve 10, the 211th frame is refused.
    auto held = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height});
    held->SetBufferFrames(300);
    for (size_t i = 0; i < 210; ++i)
        ASSERT_EQ(held->PushVideo(clip.records[0].data(), uint32_t(clip.records[0].size()), false, true), 1) << i;
    EXPECT_EQ(held->PushVideo(clip.records[0].data(), uint32_t(clip.records[0].size()), false, true), 0);
    EXPECT_EQ(held->QueuedFrames(), 10);
    held->ClearQueue();
    EXPECT_EQ(held->QueuedFrames(), 0);
}

TEST(EngineStop, TeardownReturnsPromptlyInEveryEngineState)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 30});
    struct Case {
        const char *name;
        uint32_t bufferFrames;
        size_t pushed;
        int32_t playState;
    };
    for (const Case c : {Case{"waiting for the pre-buffer", 10, 5, kNormal},
                         Case{"a full queue behind a paused worker", 10, 20, kPaused},
                         Case{"no frames at all", 0, 0, kNormal}}) {
        SCOPED_TRACE(c.name);
        Collector seen(false);
        auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                                  .bufferFrames = c.bufferFrames, .collector = &seen});
        ASSERT_EQ(engine->Start(), 0);
        engine->SetPlayState(c.playState);
        for (size_t i = 0; i < c.pushed; ++i)
            engine->PushVideo(clip.records[i].data(), uint32_t(clip.records[i].size()), false, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto start = Clock::now();
        engine.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_LT(took.count(), 1000);
    }
}

} // namespace
} // namespace qelvano::engine::test

namespace qelvano::engine::test {
namespace {

// After ClearQueue (a seek) nothing from before it is shown, also not the frames the
// decode worker already held.
TEST(EngineClear, NothingFromBeforeAClearIsShownAfterIt)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 60});
    Collector seen(false);
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .collector = &seen});
    engine->SetPlayState(kPaused); // before the worker runs: it reads the state once a pass
    ASSERT_EQ(engine->Start(), 0);
    for (size_t i = 0; i < 10; ++i)
        ASSERT_EQ(engine->PushVideo(clip.records[i].data(), uint32_t(clip.records[i].size()), false, true), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // two of them reach the worker
    engine->ClearQueue();
    engine->SetPlayState(kNormal);
    Clip later = clip;
    later.records.erase(later.records.begin(), later.records.begin() + 25);
    ASSERT_TRUE(PlayOut(*engine, later));
    const auto pictures = seen.Pictures();
    ASSERT_EQ(pictures.size(), 35u);
    EXPECT_EQ(pictures.front().timestamp, clip.timestamps[25]);
}

// The end of a stream plays out without waiting for the pre-buffer: a clip shorter than
// the pre-buffer plays whole, and Drained says when it has.
TEST(EngineEnd, AStreamShorterThanThePreBufferPlaysOut)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 5});
    Collector seen(false);
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .bufferFrames = 10, .collector = &seen});
    ASSERT_EQ(engine->Start(), 0);
    for (const auto &r : clip.records)
        ASSERT_EQ(engine->PushVideo(r.data(), uint32_t(r.size()), false, true), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.Count(), 0u) << "still buffering";
    EXPECT_FALSE(engine->Drained());
    engine->EndOfStream();
    ASSERT_TRUE(seen.WaitFor(5));
    for (int i = 0; i < 10000 && !engine->Drained(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(engine->Drained());
    EXPECT_EQ(seen.Count(), 5u);
}

} // namespace
} // namespace qelvano::engine::test

namespace qelvano::engine::test {
namespace {

// A header announcing a codec no decoder takes (a damaged header) stops the pictures
// until a header names a known codec again: the pictures before it and after that header
// play, none between them, and the engine drains.
TEST(HeaderChange, AnUnknownCodecDropsPicturesUntilAKnownOneReturns)
{
    Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 10});
    Clip bad = LoadClip("h264_4s.h264", format::kVideoH264, {.start = 400, .longForm = true, .embedAt = {0}, .limit = 5});
    // The embedded header's codec becomes "XXXX".
    std::vector<uint8_t> &record = bad.records[0];
    const size_t header = format::kDescriptorSize + format::kLongHeaderSize;
    format::StreamHeader h = format::ParseStreamHeader(std::span(record.data() + header, 60));
    h.videoCodec = h.secondCodec = platform::FourCC('X', 'X', 'X', 'X');
    format::SerializeStreamHeader(h, std::span(record.data() + header, 60));
    Append(clip, bad);
    Append(clip, LoadClip("h264_4s.h264", format::kVideoH264, {.start = 600, .longForm = true, .embedAt = {0}, .limit = 7}));

    Collector seen(false);
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .collector = &seen});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    const std::vector<Seen> pictures = seen.Pictures();
    ASSERT_EQ(pictures.size(), 17u);
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i].timestamp, i < 10 ? 40 * i : 600 + 40 * (i - 10)) << i;
    EXPECT_TRUE(engine->HasDecoder());
}

} // namespace
} // namespace qelvano::engine::test
