// Thumbnails through the exports: the key frames spread evenly over a recording, each as
// forward play shows it, handed over on the caller's thread, while the port plays the
// same file undisturbed.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tests/player/review_host.h"

namespace qelvano::testing {
namespace {

struct Thumbnail {
    Shown shown;
    std::thread::id thread;
};

std::mutex thumbnailsLock;
std::vector<Thumbnail> thumbnails;

void TakeThumbnail(int32_t, int32_t kind, void *info, int32_t user)
{
    ASSERT_EQ(kind, QELVANO_FRAME_VIDEO);
    ASSERT_EQ(user, 77);
    const auto *p = static_cast<const QELVANO_VideoFrameInfo *>(info);
    std::lock_guard guard(thumbnailsLock);
    thumbnails.push_back({{p->timestamp, PictureHash(p->y, p->u, p->v, p->width, p->height, p->yStride, p->uvStride)},
                          std::this_thread::get_id()});
}

TEST_F(Review, ThumbnailsAreTheKeyFramesSpreadEvenlyWhilePlaying)
{
    for (const std::string name : {"mpeg4_long_v1_mp2_32k_12s", "h264_short_v2_12s"}) {
        SCOPED_TRACE(name);
        const std::vector<Shown> &forward = Forward(name);
        const uint32_t first = FirstTimestamp(name);
        std::vector<uint32_t> keys;
        for (const ListedFrame &f : ReadList(ContentPath(name)))
            if (f.key)
                keys.push_back(f.timestamp);
        const size_t from = host.log.PictureCount();
        Open(name);
        ASSERT_EQ(QELVANO_Play(port, host.window), 0);
        ASSERT_TRUE(host.log.WaitForPictures(from + 3, 20000));
        const uint32_t duration = QELVANO_GetFileTime(port);
        // Fewer slots than key frames, and more (slots share a key frame).
        for (const uint32_t count : {5u, 30u}) {
            thumbnails.clear();
            ASSERT_EQ(QELVANO_GetThumbnails(port, count, &TakeThumbnail, 77), 0);
            ASSERT_EQ(thumbnails.size(), count);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t key = keys[0];
                for (const uint32_t k : keys)
                    if (k - first <= uint64_t(duration) * i / count)
                        key = k;
                EXPECT_EQ(thumbnails[i].shown, forward[IndexOf(forward, key)]) << "slot " << i << " of " << count;
                EXPECT_EQ(thumbnails[i].thread, std::this_thread::get_id());
            }
        }
        // The port played on meanwhile, picture after picture.
        ASSERT_TRUE(host.log.WaitForPictures(host.log.PictureCount() + 5, 20000));
        const std::vector<Shown> played = ShownOf(host.log.Pictures(), from);
        const size_t at = IndexOf(forward, played[0].timestamp);
        for (size_t i = 0; i < played.size() && at + i < forward.size(); ++i)
            ASSERT_EQ(played[i], forward[at + i]) << "the port's picture " << i;
        QELVANO_CloseFile(port);
    }
}

// From inside a decode callback, of the port itself: the call decodes on a player of its
// own, so it neither waits for the port's worker nor disturbs it.
std::atomic<int32_t> fromCallback{-1};

void ThumbnailsFromCallback(int32_t port, int32_t kind, void *, int32_t)
{
    int32_t expected = -1;
    if (kind == QELVANO_FRAME_VIDEO && fromCallback.compare_exchange_strong(expected, -2))
        fromCallback = QELVANO_GetThumbnails(port, 3, &TakeThumbnail, 77);
}

TEST_F(Review, ThumbnailsFromADecodeCallback)
{
    thumbnails.clear();
    Open("h264_short_v2_12s");
    ASSERT_EQ(QELVANO_SetDecodeCallBack(port, &ThumbnailsFromCallback, 0), 0);
    ASSERT_EQ(QELVANO_Play(port, host.window), 0);
    ASSERT_TRUE(WaitUntil([] { return fromCallback >= 0; }, 30000));
    EXPECT_EQ(fromCallback.load(), 0);
    std::lock_guard guard(thumbnailsLock);
    EXPECT_EQ(thumbnails.size(), 3u);
}

TEST_F(Review, ThumbnailsRefuseWhatCannotBeHanded)
{
    Open("h264_short_v2_12s");
    EXPECT_EQ(QELVANO_GetThumbnails(port, 0, &TakeThumbnail, 77), QELVANO_ERR_REFUSED);
    EXPECT_EQ(QELVANO_GetThumbnails(port, 1001, &TakeThumbnail, 77), QELVANO_ERR_REFUSED);
    EXPECT_EQ(QELVANO_GetThumbnails(port, 4, nullptr, 77), QELVANO_ERR_REFUSED);
    EXPECT_EQ(QELVANO_GetThumbnails(port + 1, 4, &TakeThumbnail, 77), QELVANO_ERR_PORT);
    // Without playing: the port needs no engine.
    thumbnails.clear();
    EXPECT_EQ(QELVANO_GetThumbnails(port, 4, &TakeThumbnail, 77), 0);
    EXPECT_EQ(thumbnails.size(), 4u);
}

} // namespace
} // namespace qelvano::testing
