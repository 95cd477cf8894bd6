// Backward play and the key-frame scan through the exports, on recordings from real
// encoders: which pictures come, in which order, equal to forward play's, with or
// without sound, and where forward play takes over again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/review_host.h"

namespace qelvano::testing {
namespace {

// Playing backward from a picture three groups in: the pictures before it, in reverse
// order, each once and as forward play shows it, at their own intervals and without
// sound; Pause(0) plays forward again from the picture shown.
TEST_F(Review, BackwardPlayShowsThePicturesInReverseThenForwardAgain)
{
    const std::string name = "mpeg4_long_v1_mp2_32k_12s"; // with sound
    const std::vector<Shown> &forward = Forward(name);
    Open(name);
    PlayPaused();
    ASSERT_EQ(QELVANO_PlaySound(port), 0);
    const size_t at = IndexOf(forward, 3000);
    ASSERT_EQ(SeekExact(3000), forward[at]);
    const size_t from = host.log.PictureCount();
    const size_t sounds = host.log.Sounds().size();

    ASSERT_EQ(QELVANO_PlayBackward(port), 0);
    EXPECT_EQ(State().direction, -1);
    // Backward to about a second before the start, through two key frames.
    ASSERT_TRUE(WaitUntil([&] { return host.log.PictureCount() >= from + 50; }, 30000));
    EXPECT_EQ(host.log.Sounds().size(), sounds) << "backward play is silent";
    ASSERT_EQ(QELVANO_Pause(port, 0), 0);
    EXPECT_EQ(State().direction, 1);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<Picture> p = host.log.Pictures();
        return p.size() > from && p.back().timestamp > 3000;
    }, 30000));

    const std::vector<Picture> pictures = host.log.Pictures();
    // Down from the picture before the seek's, then up from the picture after the turn.
    size_t turn = from;
    while (turn + 1 < pictures.size() && pictures[turn + 1].timestamp < pictures[turn].timestamp)
        ++turn;
    const std::vector<Shown> back = ShownOf({pictures.begin() + ptrdiff_t(from), pictures.begin() + ptrdiff_t(turn) + 1});
    std::vector<Shown> expected(forward.begin() + ptrdiff_t(at - back.size()), forward.begin() + ptrdiff_t(at));
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(back, expected) << "shown: " << Times(back);
    const size_t resumed = IndexOf(forward, pictures[turn].timestamp) + 1;
    for (size_t i = turn + 1; i < pictures.size() && resumed + i - turn - 1 < forward.size(); ++i)
        EXPECT_EQ((Shown{pictures[i].timestamp, pictures[i].planeHash}), forward[resumed + i - turn - 1])
            << "forward again, picture " << i - turn;
    // At their own intervals (40 ms): 50 pictures take well over a second.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
        pictures[from + 49].arrival - pictures[from].arrival);
    EXPECT_GT(span.count(), 1000);
}

// Backward play at a fast level goes down to the recording's first picture and stops
// there, paused; the H.264 pictures equal forward play's.
TEST_F(Review, BackwardPlayStopsPausedAtTheFirstPicture)
{
    const std::string name = "h264_short_v2_12s";
    const std::vector<Shown> &forward = Forward(name);
    Open(name);
    PlayPaused();
    const size_t at = IndexOf(forward, 2000);
    ASSERT_EQ(SeekExact(2000), forward[at]);
    const size_t from = host.log.PictureCount();
    // Backward first: Fast from the pause alone would play forward.
    ASSERT_EQ(QELVANO_PlayBackward(port), 0);
    ASSERT_EQ(QELVANO_Fast(port), 0);
    ASSERT_EQ(QELVANO_Fast(port), 0);
    EXPECT_EQ(State().direction, -1) << "the speed changes, the direction stays";
    ASSERT_TRUE(host.log.WaitForPictures(from + at, 30000));
    Settle(300);
    const std::vector<Shown> back = ShownOf(host.log.Pictures(), from);
    std::vector<Shown> expected(forward.begin(), forward.begin() + ptrdiff_t(at));
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(back, expected) << "shown: " << Times(back);
    EXPECT_EQ(State().direction, 1) << "held at the first picture";
    // Played forward again from there.
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    EXPECT_EQ(Next(host.log.PictureCount()), forward[1]);
}

// The key-frame scan presents exactly the key frames, in order, each as forward play
// shows it, and ends with the end message and the played time of the last one.
TEST_F(Review, KeyFrameScanPresentsTheKeyFramesInOrder)
{
    for (const std::string name : {"mpeg4_long_v1_mp2_32k_12s", "h264_short_v2_12s"}) {
        SCOPED_TRACE(name);
        const std::vector<Shown> &forward = Forward(name);
        std::vector<Shown> keys;
        for (const ListedFrame &f : ReadList(ContentPath(name)))
            if (f.key)
                keys.push_back(forward[IndexOf(forward, f.timestamp)]);
        ASSERT_GE(keys.size(), 10u);
        Open(name);
        EXPECT_EQ(QELVANO_KeyFrameScan(port, 64), QELVANO_ERR_NOT_PLAYING);
        PlayPaused();
        ASSERT_EQ(SeekExact(0), forward[0]);
        const size_t from = host.log.PictureCount();
        EXPECT_EQ(QELVANO_KeyFrameScan(port, 15), QELVANO_ERR_REFUSED);
        EXPECT_EQ(QELVANO_KeyFrameScan(port, 257), QELVANO_ERR_REFUSED);
        ASSERT_EQ(QELVANO_KeyFrameScan(port, 64), 0);
        EXPECT_EQ(State().scanMultiple, 64u);
        ASSERT_TRUE(host.windows->WaitForMessages(host.window, 1, 30000));
        std::vector<Shown> shown = ShownOf(host.log.Pictures(), from);
        // The scan starts from the picture shown: the key frames after it.
        EXPECT_EQ(shown, std::vector<Shown>(keys.begin() + 1, keys.end())) << "shown: " << Times(shown);
        EXPECT_EQ(QELVANO_GetPlayedTime(port), keys.back().timestamp - FirstTimestamp(name));
        EXPECT_TRUE(WaitUntil([&] { return State().scanMultiple == 0; }, 5000)) << "the scan ends with the file";
        QELVANO_Stop(port);
        QELVANO_CloseFile(port);
        host.windows->TakeMessages(host.window);
    }
}

// Over a damaged recording the scan passes the damage to the next key frame and reaches
// the end: what it presents are key frames, in order, as forward play shows them.
TEST_F(Review, KeyFrameScanPassesOverDamage)
{
    const std::string name = "mpeg4_short_v1_damaged";
    const std::vector<Shown> &forward = Forward(name);
    std::vector<Shown> keys;
    for (const ListedFrame &f : ReadList(ContentPath(name)))
        if (f.key && IndexOf(forward, f.timestamp) < forward.size())
            keys.push_back(forward[IndexOf(forward, f.timestamp)]);
    ASSERT_GE(keys.size(), 3u);
    Open(name);
    PlayPaused();
    const size_t from = host.log.PictureCount();
    ASSERT_EQ(QELVANO_KeyFrameScan(port, 16), 0);
    ASSERT_TRUE(host.windows->WaitForMessages(host.window, 1, 30000));
    const std::vector<Shown> shown = ShownOf(host.log.Pictures(), from);
    ASSERT_FALSE(shown.empty());
    size_t k = 0;
    for (const Shown &s : shown) {
        while (k < keys.size() && !(keys[k] == s))
            ++k;
        EXPECT_LT(k, keys.size()) << "not a key frame in order: " << s.timestamp << " in " << Times(shown);
    }
    EXPECT_EQ(shown.back(), keys.back());
}

// Ending a scan with multiple 0 plays forward at normal speed from the key frame shown,
// with every picture after it.
TEST_F(Review, KeyFrameScanEndsIntoForwardPlay)
{
    const std::string name = "h264_short_v2_12s";
    const std::vector<Shown> &forward = Forward(name);
    Open(name);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(host.log.WaitForPictures(1, 20000));
    ASSERT_EQ(QELVANO_KeyFrameScan(port, 16), 0);
    // Some key frames in (16x: one a 60 ms).
    ASSERT_TRUE(WaitUntil([&] { return host.log.Pictures().back().timestamp >= 4000; }, 30000));
    ASSERT_EQ(QELVANO_KeyFrameScan(port, 0), 0);
    EXPECT_EQ(State().scanMultiple, 0u);
    const size_t ended = host.log.PictureCount();
    ASSERT_TRUE(WaitUntil([&] { return host.log.PictureCount() >= ended + 30; }, 30000));
    const std::vector<Picture> pictures = host.log.Pictures();
    // The scan's last picture, then forward play from the picture after it.
    size_t turn = ended - 1;
    while (turn + 1 < pictures.size() && pictures[turn + 1].timestamp - pictures[turn].timestamp > 40)
        ++turn; // key frames that were on their way
    const size_t next = IndexOf(forward, pictures[turn].timestamp) + 1;
    ASSERT_LT(next + 25, forward.size());
    for (size_t i = 0; i < 25; ++i)
        EXPECT_EQ((Shown{pictures[turn + 1 + i].timestamp, pictures[turn + 1 + i].planeHash}), forward[next + i])
            << "forward picture " << i;
}

} // namespace
} // namespace qelvano::testing
