// The key frame map on a recording with many key frames: every search finds the last key
// frame at or before its time and the one after it, in any order of searches, while the
// map learns thousands of key frames (and so moves them in memory) as it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/read_handle.h"
#include "player/key_frame_map.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

using testing::Recording;
using testing::TempFile;

TEST(KeyFrameMap, FindsTheKeyFramesAroundEveryTime)
{
    Recording r;
    std::vector<KeyFrame> keys;
    constexpr int kPictures = 6000; // a key frame every other picture: 3000 of them
    for (int i = 0; i < kPictures; ++i) {
        const uint32_t ts = uint32_t(i) * 40;
        const size_t at = r.Video(ts, 600, i % 2 == 0);
        if (i % 2 == 0)
            keys.push_back({int64_t(at), ts});
    }
    TempFile file("key_frame_map.rec");
    file.Write(r.bytes);
    platform::ReadHandle handle;
    ASSERT_TRUE(handle.Open(file.c_str()));
    std::vector<uint8_t> scratch(256 << 10);

    const uint32_t duration = uint32_t(kPictures - 1) * 40;
    std::vector<uint32_t> times;
    for (uint32_t t = 0; t <= duration; t += 7)
        times.push_back(t);
    std::mt19937 random(3);
    std::shuffle(times.begin(), times.end(), random);
    // Backward through the recording first, as steps back go, then anywhere.
    std::vector<uint32_t> order;
    for (uint32_t t = duration; t > 80; t -= 80)
        order.push_back(t);
    order.insert(order.end(), times.begin(), times.end());

    KeyFrameMap map;
    map.Reset(0, duration, int64_t(r.bytes.size()), std::span(keys).first(1));
    for (const uint32_t t : order) {
        const KeyFrameMap::Around around = map.Find(handle, scratch, t);
        const auto after = std::upper_bound(keys.begin(), keys.end(), t,
                                            [](uint32_t ms, const KeyFrame &k) { return ms < k.timestamp; });
        ASSERT_TRUE(around.atOrBefore) << t;
        EXPECT_EQ(around.atOrBefore->offset, std::prev(after)->offset) << t;
        EXPECT_EQ(around.atOrBefore->timestamp, std::prev(after)->timestamp) << t;
        if (around.after && after != keys.end()) {
            EXPECT_EQ(around.after->offset, after->offset) << t;
        }
    }
    EXPECT_GT(map.KnownCount(), 1000u);
}

} // namespace
} // namespace qelvano::player
