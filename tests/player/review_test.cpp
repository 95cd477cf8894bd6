// Steps back and exact seeks through the exports, on recordings from real encoders,
// compared picture by picture with what forward play shows of the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/review_host.h"

namespace qelvano::testing {
namespace {

struct Recording {
    const char *name;
    uint32_t from; // a time three groups of pictures in
};

void PrintTo(const Recording &r, std::ostream *out) { *out << r.name; }

class BackwardSteps : public Review, public ::testing::WithParamInterface<Recording> {};

// Paused at a picture three groups of pictures in, each step back shows the picture
// before, to the first: every picture once, in reverse order, each the picture forward
// play shows for that frame; steps forward again come back the same way.
TEST_P(BackwardSteps, WalkBackThroughThreeGroupsShowsEveryPictureOnceInReverse)
{
    const std::vector<Shown> &forward = Forward(GetParam().name);
    ASSERT_GE(forward.size(), 75u);
    Open(GetParam().name);
    PlayPaused();
    const size_t at = IndexOf(forward, GetParam().from);
    ASSERT_LT(at, forward.size());
    ASSERT_EQ(SeekExact(GetParam().from), forward[at]);

    std::vector<Shown> back;
    for (size_t i = at; i-- > 0;)
        back.push_back(StepBack());
    std::vector<Shown> expected(forward.begin(), forward.begin() + ptrdiff_t(at));
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(back, expected) << "shown: " << Times(back) << "\nexpected: " << Times(expected);

    // At the first picture a step back shows nothing more.
    const size_t count = host.log.PictureCount();
    ASSERT_EQ(QELVANO_OneByOneBack(port), 0);
    Settle();
    EXPECT_EQ(host.log.PictureCount(), count);

    std::vector<Shown> again;
    for (size_t i = 1; i <= 30; ++i)
        again.push_back(Step());
    EXPECT_EQ(again, std::vector<Shown>(forward.begin() + 1, forward.begin() + 31));
}

INSTANTIATE_TEST_SUITE_P(Recordings, BackwardSteps,
                         ::testing::Values(Recording{"mpeg4_long_v1_mp2_32k_12s", 3000},
                                           Recording{"h264_short_v2_12s", 3040},
                                           Recording{"h264_interlaced_short_v1", 2200},
                                           Recording{"h264_high_bf2", 2080},
                                           Recording{"mpeg4_bf2", 2120},
                                           Recording{"mpeg4_bf1_packed", 2080}),
                         [](const auto &test) { return std::string(test.param.name); });

struct ExactCase {
    const char *name;
    std::vector<uint32_t> targets; // ms from the first timestamp
};

void PrintTo(const ExactCase &c, std::ostream *out) { *out << c.name; }

class ExactSeek : public Review, public ::testing::WithParamInterface<ExactCase> {};

// Paused, each exact seek shows one picture: the last whose time is at or before the
// target, as forward play shows it, and the played time is its time; targets on,
// between and just before pictures, on both sides of a key frame and at both ends, in
// an order that jumps back and forth.
TEST_P(ExactSeek, PausedShowsTheLastPictureAtOrBeforeTheTarget)
{
    const ExactCase &c = GetParam();
    const std::vector<Shown> &forward = Forward(c.name);
    ASSERT_FALSE(forward.empty());
    const uint32_t first = FirstTimestamp(c.name);
    Open(c.name);
    PlayPaused();
    for (const uint32_t ms : c.targets) {
        const Shown &expected = forward[ExpectedAt(forward, first, ms)];
        EXPECT_EQ(SeekExact(ms), expected) << "target " << ms << ", expected " << expected.timestamp;
        // A picture stamped 0 (where a clock wraps) reads as no played time.
        if (expected.timestamp != 0) {
            EXPECT_EQ(QELVANO_GetPlayedTime(port), expected.timestamp - first) << "target " << ms;
        }
    }
    EXPECT_EQ(QELVANO_SetPlayedTimeExact(port, QELVANO_GetFileTime(port) + 1), QELVANO_ERR_SEEK);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ExactSeek,
    ::testing::Values(
        // Pictures every 40 ms, a key frame every second.
        ExactCase{"mpeg4_long_v1_mp2_32k_12s", {5000, 5015, 5039, 5040, 4000, 3999, 4001, 0, 11960, 7}},
        ExactCase{"h264_short_v2_12s", {6040, 6041, 5999, 6000, 11959, 11960, 0, 1}},
        // A clock that wraps at its sixth second.
        ExactCase{"h264_short_v1_wrapped_12s", {5999, 6000, 6039, 5960, 11960}},
        // Begins in mid-group: nothing before 600 ms can be decoded.
        ExactCase{"h264_short_v1_midgop", {100, 599, 600, 640, 3560}},
        // Open groups: the B-pictures before a key frame come from the group before it;
        // the packed key frame at 1000 ms carries the B-picture shown at 1000 ms.
        // The last frame in the file (a B-picture shown at 2920 ms) gives the duration: the
        // last key picture, at 2960 ms, lies beyond it.
        ExactCase{"mpeg4_bf1", {1000, 1039, 1040, 1041, 2919, 2920}},
        ExactCase{"mpeg4_bf1_packed", {1000, 1039, 1040, 999, 2000}},
        ExactCase{"h264_high_bf2", {1000, 999, 1080, 2960}},
        // The deinterlacer's first frames after a key frame, and the first key frame.
        ExactCase{"h264_interlaced_short_v1", {1040, 1000, 1320, 2960, 0, 120}}),
    [](const auto &test) { return std::string(test.param.name); });

// Playing, an exact seek shows its picture at once and plays on from it: the pictures
// after it, in order, at their times.
TEST_F(Review, ExactSeekPlayingPlaysOnFromThePicture)
{
    const std::string name = "h264_short_v2_12s";
    const std::vector<Shown> &forward = Forward(name);
    Open(name);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(host.log.WaitForPictures(3, 20000));
    const size_t before = host.log.PictureCount();
    ASSERT_EQ(QELVANO_SetPlayedTimeExact(port, 7520), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<Picture> p = host.log.Pictures();
        return std::any_of(p.begin() + ptrdiff_t(before), p.end(),
                           [](const Picture &q) { return q.timestamp >= 7520 + 400; });
    }, 30000));
    const std::vector<Picture> pictures = host.log.Pictures();
    // Pictures from before the seek may still come before its own; none after it.
    size_t at = before;
    while (at < pictures.size() && pictures[at].timestamp != 7520)
        ++at;
    ASSERT_LT(at, pictures.size()) << "the target's picture was not shown";
    const size_t from = IndexOf(forward, 7520);
    for (size_t i = at; i < pictures.size(); ++i) {
        ASSERT_LT(from + i - at, forward.size());
        EXPECT_EQ((Shown{pictures[i].timestamp, pictures[i].planeHash}), forward[from + i - at]);
    }
    // At their own times: 10 pictures take 400 ms (within a loose bound).
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
        pictures[at + 10].arrival - pictures[at].arrival);
    EXPECT_GT(span.count(), 300);
}


// A paused exact seek to the last picture shows it and holds there, as a pause holds
// forward play: the file does not end (no end message), a step back and a seek still
// show their pictures, and forward play from there reaches the end as usual.
TEST_F(Review, ExactSeekToTheLastPictureHoldsTheEndWhilePaused)
{
    const std::string name = "mpeg4_long_v1_mp2_32k_12s";
    const std::vector<Shown> &forward = Forward(name);
    ASSERT_GE(forward.size(), 3u);
    Open(name);
    PlayPaused();
    const uint32_t last = QELVANO_GetFileTime(port);
    ASSERT_EQ(SeekExact(last), forward.back());
    Settle(300);
    EXPECT_EQ(EndMessages(), 0u);
    EXPECT_EQ(StepBack(), forward[forward.size() - 2]);
    EXPECT_EQ(Step(), forward.back());
    EXPECT_EQ(EndMessages(), 0u);
    ASSERT_EQ(SeekExact(last), forward.back());
    ASSERT_EQ(SeekExact(7), forward[0]);
    ASSERT_EQ(SeekExact(last), forward.back());
    EXPECT_EQ(EndMessages(), 0u);
    // Single-stepping since the step: Play plays on.
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    EXPECT_TRUE(host.windows->WaitForMessages(host.window, 1, 20000));
    EXPECT_EQ(host.log.Pictures().back().timestamp, forward.back().timestamp);
}

// The review cache holds at most the budget the host sets, also while a walk back
// decodes group after group; a budget smaller than a group makes the walk decode more,
// and it still shows every picture once, in reverse order.
TEST_F(Review, CacheStaysWithinItsBudget)
{
    const std::string name = "mpeg4_long_v1_mp2_32k_12s";
    const std::vector<Shown> &forward = Forward(name);
    const uint64_t picture = 352 * 288 * 3 / 2;
    const uint64_t budget = 12 * picture; // half a group of pictures
    ASSERT_EQ(QELVANO_SetReviewCache(port, budget), 8) << "no file player yet";
    Open(name);
    ASSERT_EQ(QELVANO_SetReviewCache(port, budget), 0);
    std::atomic<uint64_t> most{0};
    // Read from inside the callback, as a host's timeline would.
    host.log.onPicture = [&](const Picture &) {
        QELVANO_ReviewState state{};
        if (QELVANO_GetReviewState(port, &state) == 0)
            most = std::max<uint64_t>(most, state.cacheUsed);
    };
    PlayPaused();
    const size_t at = IndexOf(forward, 2000);
    ASSERT_EQ(SeekExact(2000), forward[at]);
    std::vector<Shown> back;
    for (size_t i = at; i-- > 0;) {
        back.push_back(StepBack());
        ASSERT_LE(State().cacheUsed, budget);
    }
    std::vector<Shown> expected(forward.begin(), forward.begin() + ptrdiff_t(at));
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(back, expected) << "shown: " << Times(back);
    EXPECT_LE(most.load(), budget);
    EXPECT_GT(most.load(), 0u);
    const QELVANO_ReviewState state = State();
    EXPECT_EQ(state.cacheBudget, budget);
    EXPECT_EQ(state.direction, 1);
    // A lower budget lets go of what no longer fits at once; with none at all, steps back
    // still show every picture (decoding more).
    ASSERT_EQ(QELVANO_SetReviewCache(port, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return State().cacheUsed <= 3 * picture; }, 10000));
    ASSERT_EQ(SeekExact(1000), forward[IndexOf(forward, 1000)]);
    for (size_t i = IndexOf(forward, 1000); i-- > IndexOf(forward, 1000) - 30;) {
        ASSERT_EQ(StepBack(), forward[i]) << "with budget 0";
        ASSERT_LE(State().cacheUsed, 3 * picture);
    }
    QELVANO_Stop(port); // before `most` goes
}

} // namespace
} // namespace qelvano::testing
