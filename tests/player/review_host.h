// The review tests' host: a port playing a recording from a real encoder with a decode
// callback that hashes every picture, forward play's pictures of the same recording to
// compare with, and the calls a test makes, each waited for through its pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/content_list.h"
#include "tests/player/playing.h"

namespace qelvano::testing {

inline constexpr uint32_t kEndMessage = 0x8127;

inline std::string ContentPath(const std::string &name) { return "content/" + name + ".qvr"; }

// A picture as forward play shows it: its time and the hash of its planes.
struct Shown {
    uint32_t timestamp = 0;
    uint64_t hash = 0;
    bool operator==(const Shown &) const = default;
};

inline std::vector<Shown> ShownOf(const std::vector<Picture> &pictures, size_t from = 0)
{
    std::vector<Shown> shown;
    for (size_t i = from; i < pictures.size(); ++i)
        shown.push_back({pictures[i].timestamp, pictures[i].planeHash});
    return shown;
}

inline std::string Times(const std::vector<Shown> &pictures)
{
    std::string s;
    for (const Shown &p : pictures)
        s += std::to_string(p.timestamp) + " ";
    return s;
}

class Review : public ::testing::Test {
protected:
    void SetUp() override
    {
        QELVANO_Initial(0);
        host.log.hashPlanes = true;
    }
    void TearDown() override
    {
        QELVANO_CloseFile(port);
        QELVANO_Free();
    }

    // Every picture forward play shows of the recording, from its start to its end,
    // decoded as fast as it goes (no pre-buffer: no pacing). Made once per recording.
    static const std::vector<Shown> &Forward(const std::string &name)
    {
        static std::mutex lock;
        static std::map<std::string, std::vector<Shown>> made;
        std::lock_guard guard(lock);
        auto it = made.find(name);
        if (it != made.end())
            return it->second;
        PlayingHost h;
        h.log.hashPlanes = true;
        const int32_t p = 480;
        std::vector<Shown> shown;
        if (QELVANO_OpenFile(p, ContentPath(name).c_str()) == 0) {
            QELVANO_SetDecodeCallBack(p, &CallbackLog::Callback, h.user);
            QELVANO_SetFileEndMsgWnd(p, h.window, kEndMessage);
            QELVANO_SetParameter(p, 0, 0, 0);
            if (QELVANO_Play(p, h.window) == 0 && h.windows->WaitForMessages(h.window, 1, 180000))
                shown = ShownOf(h.log.Pictures());
            QELVANO_CloseFile(p);
        }
        return made.emplace(name, std::move(shown)).first->second;
    }

    void Open(const std::string &name, int32_t bufferDepth = 10)
    {
        ASSERT_EQ(QELVANO_OpenFile(port, ContentPath(name).c_str()), 0) << name;
        ASSERT_EQ(QELVANO_SetDecodeCallBack(port, &CallbackLog::Callback, host.user), 0);
        ASSERT_EQ(QELVANO_SetFileEndMsgWnd(port, host.window, kEndMessage), 0);
        ASSERT_EQ(QELVANO_SetParameter(port, 0, bufferDepth, 0), 0);
    }
    // Plays until the first picture is shown, then pauses.
    void PlayPaused()
    {
        ASSERT_EQ(QELVANO_Play(port, host.window), 0);
        ASSERT_TRUE(host.log.WaitForPictures(1, 20000));
        ASSERT_EQ(QELVANO_Pause(port, 1), 0);
        Settle();
    }
    // Waits until no picture has come for a while.
    void Settle(int quietMs = 150)
    {
        size_t count = host.log.PictureCount();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            const size_t now = host.log.PictureCount();
            if (now == count)
                return;
            count = now;
        }
    }
    // The picture one more call shows, waited for.
    Shown Next(size_t before)
    {
        EXPECT_TRUE(host.log.WaitForPictures(before + 1, 30000)) << "no picture after " << before;
        const std::vector<Picture> pictures = host.log.Pictures();
        return pictures.size() > before ? Shown{pictures[before].timestamp, pictures[before].planeHash}
                                        : Shown{};
    }
    Shown StepBack()
    {
        const size_t before = host.log.PictureCount();
        EXPECT_EQ(QELVANO_OneByOneBack(port), 0);
        return Next(before);
    }
    Shown Step()
    {
        const size_t before = host.log.PictureCount();
        EXPECT_EQ(QELVANO_OneByOne(port), 0);
        return Next(before);
    }
    Shown SeekExact(uint32_t ms)
    {
        const size_t before = host.log.PictureCount();
        EXPECT_EQ(QELVANO_SetPlayedTimeExact(port, ms), 0);
        const Shown s = Next(before);
        Settle(100);
        EXPECT_EQ(host.log.PictureCount(), before + 1) << "a paused exact seek shows one picture";
        return s;
    }

    size_t EndMessages() { return host.windows->Messages(host.window).size(); }
    QELVANO_ReviewState State()
    {
        QELVANO_ReviewState state{};
        EXPECT_EQ(QELVANO_GetReviewState(port, &state), 0);
        return state;
    }

    PlayingHost host;
    const int32_t port = 21;
};

// The index of the picture of time t in pictures.
inline size_t IndexOf(const std::vector<Shown> &pictures, uint32_t t)
{
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].timestamp == t)
            return i;
    return pictures.size();
}

// The recording's first timestamp, as the player takes it: its first video frame's.
inline uint32_t FirstTimestamp(const std::string &name)
{
    for (const ListedFrame &f : ReadList(ContentPath(name)))
        if (f.video > 0)
            return f.timestamp;
    return 0;
}

// Forward play's picture an exact seek to `ms` shows: the last at or before the target,
// or the first there is when the target comes before it.
inline size_t ExpectedAt(const std::vector<Shown> &forward, uint32_t first, uint32_t ms)
{
    size_t found = 0;
    for (size_t i = 0; i < forward.size(); ++i)
        if (uint32_t(forward[i].timestamp - first) <= ms)
            found = i;
    return found;
}

} // namespace qelvano::testing
