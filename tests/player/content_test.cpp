// The file player on real recordings (ffmpeg's mpeg4 and libx264 streams muxed by
// qelvano-mux): timestamps, durations, the time index and seeking, checked against the
// frame lists written beside each recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "player/file_player.h"
#include "player/frame_reader.h"
#include "tests/player/content_list.h"

namespace qelvano::player {
namespace {

using testing::ListedFrame;
using testing::ReadList;

class Content : public ::testing::TestWithParam<const char *> {
protected:
    std::string Path() const { return std::string("content/") + GetParam(); }
};

TEST_P(Content, OpensWithTheListedTimeRangeAndIndex)
{
    const auto frames = ReadList(Path());
    ASSERT_FALSE(frames.empty()) << Path();
    FilePlayer p(0);
    ASSERT_EQ(p.Open(Path().c_str()), 0);

    std::vector<ListedFrame> video, keys;
    for (const ListedFrame &f : frames) {
        if (f.video > 0)
            video.push_back(f);
        if (f.key)
            keys.push_back(f);
    }
    EXPECT_EQ(p.FirstTimestamp(), video.front().timestamp);
    EXPECT_EQ(p.LastTimestamp(), video.back().timestamp);
    EXPECT_EQ(p.Duration(), video.back().timestamp - video.front().timestamp);
    EXPECT_EQ(p.FileSize(), int64_t(std::filesystem::file_size(Path())));

    // Entry i: the first key frame at or after i tenths of the file; empty past the last.
    for (size_t i = 0; i < kIndexEntries; ++i) {
        const int64_t position = int64_t(double(i) * double(0.1f) * double(p.FileSize()));
        IndexEntry expected;
        for (const ListedFrame &k : keys) {
            if (k.offset >= position) {
                expected = {k.offset, k.timestamp};
                break;
            }
        }
        EXPECT_EQ(p.Index()[i].offset, expected.offset) << "entry " << i;
        EXPECT_EQ(p.Index()[i].timestamp, expected.timestamp) << "entry " << i;
    }
}

TEST_P(Content, SeeksToTheFirstKeyFrameNotBeforeTheTarget)
{
    const auto frames = ReadList(Path());
    FilePlayer p(0);
    ASSERT_EQ(p.Open(Path().c_str()), 0);
    const uint32_t first = p.FirstTimestamp();
    std::vector<uint32_t> keyElapsed;
    for (const ListedFrame &f : frames)
        if (f.key)
            keyElapsed.push_back(f.timestamp - first);

    std::vector<uint32_t> targets = {0, 1, p.Duration() / 3, p.Duration()};
    for (uint32_t k : keyElapsed) {
        targets.push_back(k);
        targets.push_back(k + 20);
        if (k > 0)
            targets.push_back(k - 1);
    }
    ReadHandle h;
    ASSERT_TRUE(h.Open(Path().c_str()));
    std::vector<uint8_t> buffer(kScratchSize);
    for (uint32_t ms : targets) {
        if (ms > p.Duration())
            continue;
        ASSERT_EQ(p.SeekTo(ms), 0) << ms;
        // Where the reading thread goes on: the first key frame from the request.
        LocatedFrame found;
        const int64_t at = LocateKeyFrame(h, p.SeekRequest(), buffer, nullptr, &found);
        const auto next = std::find_if(keyElapsed.begin(), keyElapsed.end(),
                                       [&](uint32_t k) { return k >= ms; });
        if (next == keyElapsed.end()) {
            EXPECT_EQ(at, 0) << ms; // past the last key frame: the end of the file
        } else {
            ASSERT_GT(at, 0) << ms;
            EXPECT_EQ(found.timestamp - first, *next) << ms;
        }
        if (std::find(keyElapsed.begin(), keyElapsed.end(), ms) != keyElapsed.end()) {
            EXPECT_EQ(p.SeekRequest(), at) << ms; // an exact match is requested directly
        }
    }
    EXPECT_EQ(p.SeekTo(p.Duration() + 1), 10);
}

INSTANTIATE_TEST_SUITE_P(Recordings, Content,
                         ::testing::Values("mpeg4_short_v1.qvr", "mpeg4_long_v2_mp2_24k.qvr",
                                           "mpeg4_long_v1_mp2_32k_12s.qvr", "h264_short_v1.qvr",
                                           "h264_short_v1_mp2_16k.qvr", "h264_short_v1_midgop.qvr",
                                           "h264_short_v2_12s.qvr",
                                           "h264_long_v2_embedded_12s.qvr",
                                           "h264_short_v1_wrapped_12s.qvr"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Damaged recordings open, and every seek gives a code and a place to go on from.
TEST(DamagedContent, OpenAndSeekWithoutFault)
{
    for (const char *name : {"content/mpeg4_short_v1_damaged.qvr", "content/h264_long_v1_damaged.qvr"}) {
        FilePlayer p(0);
        ASSERT_EQ(p.Open(name), 0) << name;
        EXPECT_EQ(p.FirstTimestamp(), 0u) << name;
        EXPECT_LE(p.LastTimestamp(), 3960u) << name;
        EXPECT_GT(p.LastTimestamp(), 900u) << name;
        for (uint32_t ms = 0; ms <= p.Duration(); ms += 130) {
            EXPECT_EQ(p.SeekTo(ms), 0) << name << " " << ms;
            EXPECT_GT(p.SeekRequest(), 0) << name << " " << ms;
        }
    }
}

} // namespace
} // namespace qelvano::player

namespace qelvano::player {
namespace {

// Real recordings with random damage (flipped bytes, overwritten runs, a cut end): every
// open and seek gives a result code, never a crash or a read outside a buffer (the
// sanitizer build checks the latter).
TEST(DamagedContent, RandomDamageAlwaysGivesACode)
{
    std::ifstream in("content/h264_short_v1_mp2_16k.qvr", std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(good.size(), 100000u);
    const std::string path = ::testing::TempDir() + "qelvano-random-damage.qvr";
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> b = good;
        for (int k = int(rng() % 40); k > 0; --k)
            b[60 + rng() % (b.size() - 60)] ^= uint8_t(1u << (rng() % 8));
        for (int k = int(rng() % 3); k > 0; --k) {
            const size_t at = rng() % b.size(), n = std::min<size_t>(rng() % 3000, b.size() - at);
            for (size_t i = 0; i < n; ++i)
                b[at + i] = uint8_t(rng() % 4 == 0 ? 0 : rng());
        }
        if (rng() % 2)
            b.resize(4096 + rng() % (b.size() - 4096));
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        }
        FilePlayer p(0);
        const int32_t code = p.Open(path.c_str());
        ASSERT_TRUE(code == 0 || code == 3 || code == 4) << round << ": " << code;
        if (code != 0)
            continue;
        for (uint32_t ms : {0u, p.Duration() / 4, p.Duration() / 2, p.Duration()}) {
            const int32_t seek = p.SeekTo(ms);
            EXPECT_TRUE(seek == 0 || seek == 10) << round << ": " << seek;
        }
    }
    std::remove(path.c_str());
}

} // namespace
} // namespace qelvano::player
