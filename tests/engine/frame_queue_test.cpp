// FrameQueue: copies, sound chains, Clear, and more frames than a semaphore would count.
#include "engine/frame_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace qelvano::engine {
namespace {

using format::FrameNodePtr;

// A record whose first byte names it.
std::vector<uint8_t> Record(uint8_t id, size_t length = 40)
{
    std::vector<uint8_t> r(length, 0xAA);
    r[0] = id;
    return r;
}

// The record is local to this helper, so the queue has to keep its own copy. ASSERT_EQ returns
// from the helper alone, and the calling test runs on after a failed push.
void Push(FrameQueue &q, uint8_t id, bool video, uint32_t flags = 0)
{
    const auto r = Record(id);
    ASSERT_EQ(q.Push(r.data(), uint32_t(r.size()), flags, video), 0);
}

// The ids of a video node's sound chain, oldest first.
std::vector<uint8_t> SoundOldestFirst(const format::FrameNode &video)
{
    std::vector<uint8_t> ids;
    // The chain links from the newest sound to the oldest through next, so inserting each id at
    // the front turns it round.
    for (const format::FrameNode *s = video.next.get(); s; s = s->next.get())
        ids.insert(ids.begin(), s->record[0]);
    return ids;
}

TEST(FrameQueue, CopiesTheRecordIntoAPaddedBuffer)
{
    struct Case {
        uint32_t length;
        size_t buffer;
    };
    // The expected sizes equal the length plus 8, rounded up to a multiple of 8: 100 gives 108,
    // then 112, while 104 gives 112 exactly. Even an empty record gets 8 bytes.
    for (const Case c : {Case{100, 112}, Case{104, 112}, Case{1, 16}, Case{0, 8}}) {
        FrameQueue q;
        std::vector<uint8_t> record(c.length);
        // Counting from 1 keeps each payload byte nonzero at these lengths, so payload can't pass
        // for the zero padding checked below.
        std::iota(record.begin(), record.end(), uint8_t(1));
        ASSERT_EQ(q.Push(record.data(), c.length, 1, true), 0);
        FrameNodePtr n = q.Pop();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->length, c.length);
        EXPECT_EQ(n->flags, 1u);
        EXPECT_EQ(format::FrameCopySize(c.length), c.buffer);
        // An empty vector's data() may be null, which memcmp must not be given even for zero
        // bytes.
        if (c.length) {
            EXPECT_EQ(std::memcmp(n->record.get(), record.data(), c.length), 0);
        }
        for (size_t i = c.length; i < c.buffer; ++i)
            EXPECT_EQ(n->record[i], 0) << "length " << c.length << " byte " << i;
    }
}

TEST(FrameQueue, VideoComesOutOldestFirstWithItsCount)
{
    FrameQueue q;
    for (uint8_t id = 1; id <= 3; ++id)
        Push(q, id, true);
    EXPECT_EQ(q.Count(), 3u);
    for (uint8_t id = 1; id <= 3; ++id) {
        FrameNodePtr n = q.Pop();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->record[0], id);
        EXPECT_EQ(q.Count(), 3u - id);
    }
    // Popping an empty queue gives a null node and does not wait.
    EXPECT_FALSE(q.Pop());
}

TEST(FrameQueue, SoundRidesOnTheNewestVideoOrTheNextOne)
{
    FrameQueue q;
    Push(q, 10, false); // no video queued: pending
    Push(q, 11, false);
    Push(q, 1, true); // takes 10, 11
    Push(q, 2, true);
    Push(q, 12, false); // newest video is 2
    Push(q, 13, false);
    FrameNodePtr first = q.Pop();
    EXPECT_EQ(SoundOldestFirst(*first), (std::vector<uint8_t>{10, 11}));
    Push(q, 3, true); // 12 and 13 stay with 2, not with 3
    FrameNodePtr second = q.Pop();
    EXPECT_EQ(second->record[0], 2);
    EXPECT_EQ(SoundOldestFirst(*second), (std::vector<uint8_t>{12, 13}));
    // The popped temporary lives until the end of the full expression, so its chain can still be
    // walked here.
    EXPECT_TRUE(SoundOldestFirst(*q.Pop()).empty());
}

TEST(FrameQueue, ClearKeepsThePendingSoundForTheNextVideo)
{
    FrameQueue q;
    Push(q, 20, false);
    Push(q, 1, true);
    Push(q, 2, true);
    q.Clear(); // frees 1 (with 20) and 2
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_FALSE(q.Pop());
    Push(q, 21, false); // pending again
    // Sound 21 has no video to ride on yet, so this Clear must leave it alone, whereas 20 went
    // with video 1.
    q.Clear();
    Push(q, 3, true);
    FrameNodePtr n = q.Pop();
    EXPECT_EQ(n->record[0], 3);
    EXPECT_EQ(SoundOldestFirst(*n), (std::vector<uint8_t>{21}));
}

TEST(FrameQueue, SevenHundredFramesAllComeOutInOrder)
{
    // The engine admits up to 700 frames: more than the 500 a semaphore would count.
    FrameQueue q;
    constexpr int kFrames = 700;
    for (int i = 0; i < kFrames; ++i)
        Push(q, uint8_t(i), true);
    EXPECT_EQ(q.Count(), uint32_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        FrameNodePtr n = q.Pop();
        ASSERT_TRUE(n) << i;
        // Ids wrap at 256, so frame 256 carries 0 again; a single lost or swapped frame still
        // breaks the sequence.
        EXPECT_EQ(n->record[0], uint8_t(i));
    }
    EXPECT_FALSE(q.Pop());
}

} // namespace
} // namespace qelvano::engine
