// A recording over 4 GiB: a sparse file with islands of frames where the time index and
// the edge searches look, so that offsets beyond 32 bits are opened, indexed and sought.
#include <gtest/gtest.h>

#include "player/file_player.h"
#include "player/frame_reader.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

using testing::Recording;
using testing::TempFile;

constexpr uint64_t kSize = 5ull << 30; // 5 GiB
constexpr int kIslandFrames = 10;      // two GOPs of five
constexpr uint32_t kIslandSpan = 100000;

// The frames of island i: timestamps from 1000 + i * 100 s, 40 ms apart, key every 5.
std::vector<uint8_t> Island(int i)
{
    Recording r;
    r.bytes.clear();
    r.Pictures(kIslandFrames, 1000 + uint32_t(i) * kIslandSpan, 40, 5, 2000);
    return r.bytes;
}

class LargeFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        file_ = new TempFile("5gib.rec");
        Recording header;
        file_->Write(header.bytes);
        file_->Truncate(kSize); // sparse: nothing but the islands takes room
        const double tenth = double(0.1f);
        for (int i = 0; i < 10; ++i) {
            const uint64_t at = i == 0 ? 60 : uint64_t(double(i) * tenth * double(kSize));
            file_->WriteAt(at, Island(i));
        }
        const std::vector<uint8_t> last = Island(10);
        file_->WriteAt(kSize - 4096 - last.size(), last);
    }
    static void TearDownTestSuite()
    {
        delete file_; // removes the file
        file_ = nullptr;
    }
    static TempFile *file_;
};

TempFile *LargeFile::file_ = nullptr;

TEST_F(LargeFile, OpensIndexesAndSeeksBeyond4GiB)
{
    FilePlayer p(0);
    ASSERT_EQ(p.Open(file_->c_str()), 0);
    EXPECT_EQ(p.FileSize(), int64_t(kSize));
    EXPECT_EQ(p.FirstTimestamp(), 1000u);
    EXPECT_EQ(p.LastTimestamp(), 1000u + 10 * kIslandSpan + 9 * 40);
    EXPECT_EQ(p.Duration(), 10 * kIslandSpan + 9 * 40);

    const double tenth = double(0.1f);
    for (int i = 0; i < 10; ++i) {
        const int64_t at = i == 0 ? 60 : int64_t(double(i) * tenth * double(kSize));
        EXPECT_EQ(p.Index()[size_t(i)].offset, at) << i;
        EXPECT_EQ(p.Index()[size_t(i)].timestamp, 1000 + uint32_t(i) * kIslandSpan) << i;
    }
    EXPECT_GT(p.Index()[9].offset, int64_t(1) << 32);

    // Exactly the second key frame of island 9, 4.5 GiB into the file.
    const int64_t island9 = p.Index()[9].offset;
    const int64_t frame = 16 + 2000;
    ASSERT_EQ(p.SeekTo(9 * kIslandSpan + 5 * 40), 0);
    EXPECT_EQ(p.SeekRequest(), island9 + 5 * frame);

    // Between the key frames of island 8: the reading thread goes on at the later one.
    ASSERT_EQ(p.SeekTo(8 * kIslandSpan + 2 * 40), 0);
    ReadHandle h;
    ASSERT_TRUE(h.Open(file_->c_str()));
    std::vector<uint8_t> buffer(kScratchSize);
    LocatedFrame found;
    EXPECT_EQ(LocateKeyFrame(h, p.SeekRequest(), buffer, nullptr, &found),
              p.Index()[8].offset + 5 * frame);
    EXPECT_EQ(found.timestamp, 1000 + 8 * kIslandSpan + 5 * 40);
}

} // namespace
} // namespace qelvano::player
