// Recordings played through the exports as a host plays them: virtual window and display,
// the real engine and decoders, the decode callback and the end message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/content_list.h"
#include "tests/player/playing.h"

namespace qelvano::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kEndMessage = 0x8123;

std::string ContentPath(const std::string &name) { return "content/" + name + ".qvr"; }

// The video frames a player shows: every one from the first key frame on, in file order.
std::vector<ListedFrame> ShownFrames(const std::vector<ListedFrame> &frames)
{
    std::vector<ListedFrame> shown;
    for (const ListedFrame &f : frames) {
        if (f.video <= 0)
            continue;
        if (shown.empty() && !f.key)
            continue;
        shown.push_back(f);
    }
    return shown;
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override { QELVANO_Initial(0); }
    void TearDown() override
    {
        QELVANO_CloseFile(port);
        QELVANO_Free();
    }

    // Opens the recording on the port with the callback and the end message set.
    void Open(const std::string &name, int32_t bufferDepth)
    {
        ASSERT_EQ(QELVANO_OpenFile(port, ContentPath(name).c_str()), 0) << name;
        ASSERT_EQ(QELVANO_SetDecodeCallBack(port, &CallbackLog::Callback, host.user), 0);
        ASSERT_EQ(QELVANO_SetFileEndMsgWnd(port, host.window, kEndMessage), 0);
        ASSERT_EQ(QELVANO_SetParameter(port, 0, bufferDepth, 0), 0);
    }
    // Generous: a sanitizer build on two cores decodes many times slower.
    bool WaitForEnd(int ms = 180000) { return host.windows->WaitForMessages(host.window, 1, uint32_t(ms)); }

    PlayingHost host;
    int32_t port = 7;
};

struct WholeCase {
    const char *name;
    int32_t width, height;
};

void PrintTo(const WholeCase &c, std::ostream *out) { *out << c.name; }

class PlaysToTheEnd : public Playback, public ::testing::WithParamInterface<WholeCase> {};

// Without pre-buffering there is no pacing: the recording plays as fast as it decodes.
TEST_P(PlaysToTheEnd, EveryPictureInOrderThenTheEndMessage)
{
    const WholeCase c = GetParam();
    const auto expected = ShownFrames(ReadList(ContentPath(c.name)));
    ASSERT_FALSE(expected.empty());
    Open(c.name, 0);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitForEnd()) << "no end message";

    const auto pictures = host.log.Pictures();
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].timestamp, expected[i].timestamp) << "picture " << i;
        EXPECT_EQ(pictures[i].width, c.width);
        EXPECT_EQ(pictures[i].height, c.height);
        EXPECT_GE(pictures[i].yStride, c.width);
        EXPECT_EQ(pictures[i].uvStride, pictures[i].yStride / 2);
    }
    const auto messages = host.windows->Messages(host.window);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (platform::PostedMessage{kEndMessage, uintptr_t(port), 1}));
    EXPECT_EQ(QELVANO_GetPlayedTime(port), QELVANO_GetFileTime(port));
}

INSTANTIATE_TEST_SUITE_P(Recordings, PlaysToTheEnd,
                         ::testing::Values(WholeCase{"mpeg4_short_v1", 320, 240},
                                           WholeCase{"mpeg4_long_v2_mp2_24k", 320, 240},
                                           WholeCase{"h264_short_v1", 320, 240},
                                           WholeCase{"h264_short_v1_midgop", 320, 240},
                                           WholeCase{"h264_short_v2_12s", 320, 240},
                                           WholeCase{"h264_long_v2_embedded_12s", 320, 240},
                                           WholeCase{"h264_short_v1_wrapped_12s", 320, 240}),
                         [](const auto &test) { return std::string(test.param.name); });

// A recording with fewer frames than the pre-buffer depth still plays, to its last
// picture, before the end message.
TEST_F(Playback, AShortRecordingPlaysOutThroughADeepPreBuffer)
{
    const auto expected = ShownFrames(ReadList(ContentPath("mpeg4_short_v1")));
    Open("mpeg4_short_v1", 200);
    host.log.onPicture = [&](const Picture &) {
        // Every picture arrives before the end message is posted.
        EXPECT_TRUE(host.windows->Messages(host.window).empty());
    };
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(host.log.PictureCount(), expected.size());
}

// At normal speed no picture comes before its time; the whole takes about its duration.
TEST_F(Playback, NormalSpeedFollowsTheTimestamps)
{
    Open("mpeg4_short_v1", 10);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitForEnd());
    const auto pictures = host.log.Pictures();
    ASSERT_EQ(pictures.size(), 100u);
    using std::chrono::milliseconds;
    for (size_t i = 1; i < pictures.size(); ++i) {
        const auto since = std::chrono::duration_cast<milliseconds>(pictures[i].arrival - pictures[0].arrival);
        EXPECT_GE(since.count() + 20, int64_t(pictures[i].timestamp - pictures[0].timestamp))
            << "picture " << i << " came early";
    }
}

// Pause takes no picture, each step gives exactly one, Play continues to the end.
TEST_F(Playback, PauseStepAndResume)
{
    Open("mpeg4_short_v1", 10);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(host.log.WaitForPictures(5));
    ASSERT_EQ(QELVANO_Pause(port, 1), 0);
    // A picture being presented when the pause came may still arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const size_t paused = host.log.PictureCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host.log.PictureCount(), paused);

    for (int step = 1; step <= 3; ++step) {
        ASSERT_EQ(QELVANO_OneByOne(port), 0);
        ASSERT_TRUE(host.log.WaitForPictures(paused + size_t(step), 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(host.log.PictureCount(), paused + size_t(step));
    }
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitForEnd());
    const auto pictures = host.log.Pictures();
    ASSERT_EQ(pictures.size(), 100u);
    for (size_t i = 1; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i].timestamp, pictures[i - 1].timestamp + 40);
}

// A seek made while paused: the first picture after it is the key frame at or after the
// target; nothing from before the seek follows.
TEST_F(Playback, SeekWhilePausedContinuesAtTheNextKeyFrame)
{
    struct Seek {
        bool byTime;
        int32_t value;
        uint32_t firstShown;
    };
    // 12-second recording, key frames every 1000 ms. 50 percent is 5980 ms.
    for (const Seek s : {Seek{true, 6500, 7000}, Seek{true, 3000, 3000}, Seek{false, 50, 6000}}) {
        SCOPED_TRACE(s.value);
        PlayingHost local;
        const int32_t p = 9;
        ASSERT_EQ(QELVANO_OpenFile(p, ContentPath("h264_short_v2_12s").c_str()), 0);
        QELVANO_SetDecodeCallBack(p, &CallbackLog::Callback, local.user);
        ASSERT_EQ(QELVANO_Play(p, local.window), 0);
        ASSERT_TRUE(local.log.WaitForPictures(3));
        ASSERT_EQ(QELVANO_Pause(p, 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const size_t before = local.log.PictureCount();
        ASSERT_EQ(s.byTime ? QELVANO_SetPlayedTime(p, uint32_t(s.value)) : QELVANO_SetPlayPos(p, s.value), 0);
        ASSERT_EQ(QELVANO_Pause(p, 0), 0);
        ASSERT_TRUE(local.log.WaitForPictures(before + 5));
        const auto pictures = local.log.Pictures();
        EXPECT_EQ(pictures[before].timestamp, s.firstShown);
        for (size_t i = before + 1; i < pictures.size(); ++i)
            EXPECT_EQ(pictures[i].timestamp, pictures[i - 1].timestamp + 40);
        QELVANO_CloseFile(p);
    }
}

// Stop returns promptly whatever the player is doing, and leaves it ready to play again.
TEST_F(Playback, StopReturnsPromptlyInEveryState)
{
    struct State {
        const char *name;
        int32_t bufferDepth;
        std::function<void(int32_t)> enter;
    };
    const std::vector<State> states = {
        {"paused", 10, [](int32_t p) { QELVANO_Pause(p, 1); }},
        {"single step", 10, [](int32_t p) { QELVANO_OneByOne(p); }},
        {"slowest", 10, [](int32_t p) { for (int i = 0; i < 4; ++i) QELVANO_Slow(p); }},
        {"fastest", 10, [](int32_t p) { for (int i = 0; i < 4; ++i) QELVANO_Fast(p); }},
        {"waiting for the pre-buffer", 200, [](int32_t) {}},
        {"full queue", 10, [](int32_t p) {
             QELVANO_Pause(p, 1);
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
         }},
    };
    Open("h264_short_v2_12s", 10);
    for (const State &s : states) {
        SCOPED_TRACE(s.name);
        QELVANO_SetParameter(port, 0, s.bufferDepth, 0);
        ASSERT_EQ(QELVANO_Play(port, host.window), 0);
        if (s.bufferDepth <= 10) {
            ASSERT_TRUE(host.log.WaitForPictures(host.log.PictureCount() + 2));
        }
        s.enter(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        ASSERT_EQ(QELVANO_Stop(port), 0);
        // A bound against a hang, not a speed figure (bench/engine measures that).
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(QELVANO_GetPlayedTime(port), 0u);
        int32_t queued = 0;
        EXPECT_EQ(QELVANO_GetParameter(port, 2, &queued, 0), 0);
        EXPECT_EQ(queued, -1);
    }
}

// Damage ends in the end message, with the pictures in order. (Both files hold damage
// that ends the search for the next key frame: a chain broken by a lost sync, a length
// past the end of the file.)
TEST_F(Playback, DamagedRecordingsPlayToTheEndMessage)
{
    for (const char *name : {"mpeg4_short_v1_damaged", "h264_long_v1_damaged"}) {
        SCOPED_TRACE(name);
        PlayingHost local;
        const int32_t p = 11;
        ASSERT_EQ(QELVANO_OpenFile(p, ContentPath(name).c_str()), 0);
        QELVANO_SetDecodeCallBack(p, &CallbackLog::Callback, local.user);
        QELVANO_SetFileEndMsgWnd(p, local.window, kEndMessage);
        QELVANO_SetParameter(p, 0, 0, 0);
        ASSERT_EQ(QELVANO_Play(p, local.window), 0);
        ASSERT_TRUE(local.windows->WaitForMessages(local.window, 1, 180000));
        const auto pictures = local.log.Pictures();
        EXPECT_GE(pictures.size(), 7u);
        for (size_t i = 1; i < pictures.size(); ++i)
            EXPECT_GT(pictures[i].timestamp, pictures[i - 1].timestamp);
        QELVANO_CloseFile(p);
    }
}

// Host threads calling every control on one port while another port opens and closes:
// every call returns and the library stays consistent (the sanitizer passes watch it).
TEST_F(Playback, ControlsRacingOnOnePort)
{
    Open("h264_short_v2_12s", 10);
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng{uint32_t(t)};
            const std::string snapshot = ::testing::TempDir() + "race" + std::to_string(t) + ".bmp";
            while (go) {
                switch (rng() % 10) {
                case 0: QELVANO_Play(port, host.window); break;
                case 1: QELVANO_Stop(port); break;
                case 2: QELVANO_Pause(port, rng() % 2); break;
                case 3: QELVANO_Fast(port); break;
                case 4: QELVANO_Slow(port); break;
                case 5: QELVANO_OneByOne(port); break;
                case 6: QELVANO_SetPlayedTime(port, rng() % 12000); break;
                case 7: QELVANO_CapPic(port, snapshot.c_str()); break;
                case 8: QELVANO_SetParameter(port, 0, int32_t(rng() % 20), 0); break;
                default: {
                    int32_t w, h;
                    QELVANO_GetVideoSize(port, &w, &h);
                    QELVANO_GetPlayedTime(port);
                }
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (go) {
            if (QELVANO_OpenFile(20, ContentPath("mpeg4_short_v1").c_str()) == 0) {
                QELVANO_Play(20, host.window);
                QELVANO_CloseFile(20);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    go = false;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(QELVANO_Stop(port), 0);
}

} // namespace
} // namespace qelvano::testing
