// The calls a host makes while pictures are paced, through the exports: none waits for a
// picture's time, for a callback or for another port, at any speed and in any state; a
// seek shows where it went, paused too; a Stop leaves no callback behind.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "qelvano/qelvano.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds against hangs, not measurements: the sanitizer passes on a loaded machine are
// slow. The benchmarks report how long the calls take.
constexpr auto kPrompt = 1500ms;
constexpr auto kArrival = 20s;

std::string Scratch(const std::string &name)
{
    const auto dir = std::filesystem::temp_directory_path() / "qelvano-host-calls";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

template <class F>
std::chrono::milliseconds Took(F &&f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// What a port's decode callback has been handed, and what it does with each picture.
struct Watched {
    explicit Watched(int32_t p) : port(p) {}
    int32_t port = 0;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<uint32_t> timestamps; // of the pictures, in order
    std::function<void()> onPicture;  // run inside the callback, after the picture is kept

    size_t Count()
    {
        std::lock_guard guard(lock);
        return timestamps.size();
    }
    std::vector<uint32_t> Timestamps()
    {
        std::lock_guard guard(lock);
        return timestamps;
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = kArrival)
    {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, limit, [&] { return timestamps.size() >= count; });
    }
};

std::array<Watched *, QELVANO_MAX_PORTS> watched{};

void Callback(int32_t port, int32_t kind, void *info, int32_t)
{
    Watched *w = watched[size_t(port)];
    if (!w || kind != QELVANO_FRAME_VIDEO)
        return;
    {
        std::lock_guard guard(w->lock);
        w->timestamps.push_back(static_cast<QELVANO_VideoFrameInfo *>(info)->timestamp);
    }
    w->arrived.notify_all();
    if (w->onPicture)
        w->onPicture();
}

class HostCalls : public ::testing::Test {
protected:
    void SetUp() override { QELVANO_Initial(0); }
    void TearDown() override
    {
        for (auto &[port, w] : ports_)
            Close(port);
        QELVANO_Free();
        ports_.clear();
    }
    // What the port's callback is handed; the fixture keeps it until the port is closed.
    Watched &Port(int32_t port)
    {
        auto &w = ports_[port];
        if (!w)
            w = std::make_unique<Watched>(port);
        return *w;
    }
    // Opens `file` on `w.port` with the callback (and no window) and plays it.
    void Play(Watched &w, const std::string &file, int32_t depth = 10)
    {
        watched[size_t(w.port)] = &w;
        ASSERT_EQ(QELVANO_OpenFile(w.port, file.c_str()), 0) << file;
        ASSERT_EQ(QELVANO_SetParameter(w.port, 0, depth, 0), 0);
        ASSERT_EQ(QELVANO_SetDecodeCallBack(w.port, &Callback, 0), 0);
        ASSERT_EQ(QELVANO_Play(w.port, 0), 0);
    }
    // Closes the port (promptly) and forgets what its callback was handed.
    void Close(int32_t port)
    {
        int32_t rc = -1;
        EXPECT_LT(Took([&] { rc = QELVANO_CloseFile(port); }), kPrompt) << "close of port " << port;
        (void)rc;
        watched[size_t(port)] = nullptr;
    }
    void SlowestSpeed(int32_t port)
    {
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(QELVANO_Slow(port), 0);
    }

    std::map<int32_t, std::unique_ptr<Watched>> ports_;
};

// A capture reads the picture last presented while the next waits for its time: it
// neither waits for that time (640 ms at the slowest speed) nor for a 3.9 s gap.
TEST_F(HostCalls, ACaptureReturnsAtOnceAtTheSlowestSpeedAndInATimestampGap)
{
    Watched &w = Port(40);
    Play(w, "content/mpeg4_d1_short_v1.qvr");
    ASSERT_TRUE(w.WaitFor(1));
    SlowestSpeed(w.port);
    const size_t seen = w.Count();
    ASSERT_TRUE(w.WaitFor(seen + 1)) << "a picture at the slowest speed";
    const std::string path = Scratch("slowest.bmp");
    for (int i = 0; i < 5; ++i) {
        int32_t rc = -1;
        EXPECT_LT(Took([&] { rc = QELVANO_CapPic(w.port, path.c_str()); }), kPrompt);
        EXPECT_EQ(rc, 0);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 54u + 704u * 576u * 3u);
}

// Two channels whose callbacks keep a thumbnail of each other's picture, or pause, seek,
// redraw and ask the size of each other: both play on.
TEST_F(HostCalls, CallbacksCallingTheOtherPortPlayOnBothWays)
{
    struct Case {
        const char *name;
        std::function<void(int32_t other, const std::string &path)> call;
    };
    const std::vector<Case> cases = {
        {"CapPic", [](int32_t other, const std::string &path) { QELVANO_CapPic(other, path.c_str()); }},
        {"Pause", [](int32_t other, const std::string &) { QELVANO_Pause(other, 0); }},
        {"SetPlayedTime", [](int32_t other, const std::string &) { QELVANO_SetPlayedTime(other, 500); }},
        {"RefreshSurface", [](int32_t other, const std::string &) { QELVANO_RefreshSurface(other); }},
        {"GetVideoSize",
         [](int32_t other, const std::string &) {
             int32_t width = 0, height = 0;
             QELVANO_GetVideoSize(other, &width, &height);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Watched &a = Port(41), &b = Port(42);
        const std::string pathA = Scratch("thumb-a.bmp"), pathB = Scratch("thumb-b.bmp");
        a.onPicture = [&] { c.call(b.port, pathA); };
        b.onPicture = [&] { c.call(a.port, pathB); };
        Play(a, "content/mpeg4_d1_short_v1.qvr", 0);
        Play(b, "content/h264_short_v2_12s.qvr", 0);
        EXPECT_TRUE(a.WaitFor(20));
        EXPECT_TRUE(b.WaitFor(20));
        Close(a.port);
        Close(b.port);
        ports_.clear();
    }
}

// Two ports whose callbacks stop each other: neither waits for the other.
TEST_F(HostCalls, CallbacksStoppingEachOtherDoNotWait)
{
    Watched &a = Port(43), &b = Port(44);
    // Both callbacks stop the other port at the same time, once both are inside one.
    std::atomic<int> inside{0}, stops{0};
    auto stopOther = [&](int32_t other) {
        static thread_local bool done = false;
        if (done)
            return;
        done = true;
        ++inside;
        for (int i = 0; i < 2000 && inside.load() < 2; ++i)
            std::this_thread::sleep_for(1ms);
        stops += QELVANO_Stop(other) == 0;
    };
    a.onPicture = [&] { stopOther(b.port); };
    b.onPicture = [&] { stopOther(a.port); };
    Play(a, "content/mpeg4_short_v1.qvr", 0);
    Play(b, "content/h264_short_v1.qvr", 0);
    ASSERT_TRUE(a.WaitFor(1));
    ASSERT_TRUE(b.WaitFor(1));
    for (int i = 0; i < 5000 && stops.load() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stops.load(), 2) << "both Stops returned";
    EXPECT_EQ(QELVANO_Free(), 0); // carries out the Stops the callbacks asked for
    QELVANO_Initial(0);
    const size_t countA = a.Count(), countB = b.Count();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.Count(), countA) << "stopped";
    EXPECT_EQ(b.Count(), countB) << "stopped";
}

// Stop returns once the engine's threads have ended, in every state: no callback comes
// after it.
TEST_F(HostCalls, StopLeavesNoCallbackBehindInEveryState)
{
    struct Case {
        const char *name;
        std::function<void(int32_t)> state;
    };
    const std::vector<Case> cases = {
        {"normal", [](int32_t) {}},
        {"paused", [](int32_t p) { QELVANO_Pause(p, 1); }},
        {"stepping", [](int32_t p) { QELVANO_OneByOne(p); }},
        {"slowest", [](int32_t p) { for (int i = 0; i < 4; ++i) QELVANO_Slow(p); }},
        {"fastest", [](int32_t p) { for (int i = 0; i < 4; ++i) QELVANO_Fast(p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Watched &w = Port(45);
        // A callback that takes its time, as a host's drawing does.
        w.onPicture = [] { std::this_thread::sleep_for(5ms); };
        Play(w, "content/h264_short_v2_12s.qvr");
        ASSERT_TRUE(w.WaitFor(2));
        c.state(w.port);
        std::this_thread::sleep_for(100ms);
        EXPECT_LT(Took([&] { EXPECT_EQ(QELVANO_Stop(w.port), 0); }), kPrompt);
        const size_t count = w.Count();
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(w.Count(), count) << "a callback after Stop returned";
        Close(w.port);
        ports_.clear();
    }
}

// A paused seek presents the key frame at its target and stays paused; each step then
// presents exactly the next picture.
class PausedSeek : public HostCalls, public ::testing::WithParamInterface<const char *> {};

TEST_P(PausedSeek, ShowsTheTargetAndEachStepTheNextPicture)
{
    Watched &w = Port(46);
    Play(w, GetParam());
    ASSERT_TRUE(w.WaitFor(3));
    ASSERT_EQ(QELVANO_Pause(w.port, 1), 0);
    std::this_thread::sleep_for(200ms);
    const size_t paused = w.Count();
    ASSERT_EQ(QELVANO_SetPlayedTime(w.port, 6000), 0);
    ASSERT_TRUE(w.WaitFor(paused + 1)) << "the paused seek shows nothing";
    std::this_thread::sleep_for(300ms);
    std::vector<uint32_t> ts = w.Timestamps();
    ASSERT_EQ(ts.size(), paused + 1) << "a paused seek presents one picture";
    EXPECT_EQ(ts.back(), 6000u) << "the key frame at the target";
    for (uint32_t step = 1; step <= 3; ++step) {
        ASSERT_EQ(QELVANO_OneByOne(w.port), 0);
        ASSERT_TRUE(w.WaitFor(paused + 1 + step));
        std::this_thread::sleep_for(100ms);
        ts = w.Timestamps();
        ASSERT_EQ(ts.size(), paused + 1 + step) << "one picture per step";
        EXPECT_EQ(ts.back(), 6000u + 40u * step);
    }
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, PausedSeek,
                         ::testing::Values("content/mpeg4_long_v1_mp2_32k_12s.qvr",
                                           "content/h264_short_v2_12s.qvr"));

// A seek while a picture waits for its time (640 ms at the slowest speed): nothing from
// before the seek is presented after it returns.
TEST_F(HostCalls, NothingFromBeforeASeekIsShownAfterIt)
{
    Watched &w = Port(47);
    Play(w, "content/h264_short_v2_12s.qvr");
    ASSERT_TRUE(w.WaitFor(1));
    SlowestSpeed(w.port);
    for (const uint32_t target : {8000u, 3000u, 10000u}) {
        const size_t before = w.Count();
        ASSERT_TRUE(w.WaitFor(before + 1));
        std::this_thread::sleep_for(200ms); // the next picture is in its wait
        ASSERT_EQ(QELVANO_SetPlayedTime(w.port, target), 0);
        const size_t from = w.Count();
        ASSERT_TRUE(w.WaitFor(from + 2));
        const std::vector<uint32_t> ts = w.Timestamps();
        for (size_t i = from; i < ts.size(); ++i)
            EXPECT_GE(ts[i], target) << "picture " << i << " after the seek to " << target;
    }
}

// A host thread ended inside the callback (pthread_exit, as a runtime that shuts down
// does): the worker goes with it, the process goes on, and the port closes.
TEST_F(HostCalls, AThreadEndedInsideTheCallbackLeavesThePortClosable)
{
    Watched &w = Port(48);
    std::atomic<int> pictures{0};
    w.onPicture = [&] {
        if (++pictures == 3)
            pthread_exit(nullptr);
    };
    Play(w, "content/h264_short_v1.qvr", 0);
    ASSERT_TRUE(w.WaitFor(3));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w.Count(), 3u) << "the worker ended with its thread";
    Close(w.port);
}

// Play gives 5 when its threads cannot be made, and leaves the port as it was: opened,
// not playing, and playing once threads can be made again.
TEST_F(HostCalls, PlayWithoutThreadsFailsAndLeavesThePortAsItWas)
{
    Watched &w = Port(49);
    watched[size_t(w.port)] = &w;
    ASSERT_EQ(QELVANO_OpenFile(w.port, "content/h264_short_v1.qvr"), 0);
    ASSERT_EQ(QELVANO_SetDecodeCallBack(w.port, &Callback, 0), 0);
    // Three threads play a file without sound: its reading thread, the engine thread and
    // the decode worker.
    for (int allowed : {0, 1, 2}) {
        SCOPED_TRACE(allowed);
        {
            qelvano::platform::testing::ThreadCreationLimit limit(allowed);
            EXPECT_EQ(QELVANO_Play(w.port, 0), QELVANO_ERR_PLAY);
        }
        EXPECT_EQ(QELVANO_Pause(w.port, 1), QELVANO_ERR_NOT_PLAYING) << "no engine is left";
    }
    EXPECT_EQ(w.Count(), 0u);
    ASSERT_EQ(QELVANO_Play(w.port, 0), 0);
    EXPECT_TRUE(w.WaitFor(5));
}

} // namespace
