// The search by which the reading side finds its way back after damage (ResyncKeyFrame)
// and ReadFrame's use of it, on files written by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "format/frame_header.h"
#include "player/frame_reader.h"
#include "player/read_frame.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

using testing::Recording;
using testing::TempFile;

struct Opened {
    TempFile file;
    ReadHandle handle;
    Opened(const std::string &name, const std::vector<uint8_t> &bytes) : file(name)
    {
        file.Write(bytes);
        EXPECT_TRUE(handle.Open(file.c_str()));
    }
};

// Garbage that holds no 01 byte, so no sync.
std::vector<uint8_t> Garbage(size_t n) { return std::vector<uint8_t>(n, 0x5A); }

// A key frame across the end of the first chunk: the chunks of LocateKeyFrame do not
// overlap and it passes the frame over; the resynchronising search finds it.
TEST(ResyncKeyFrame, FindsAKeyFrameAcrossTwoChunks)
{
    Recording r;
    r.Raw(Garbage(100));
    std::vector<size_t> offsets;
    for (int i = 0; i < 3; ++i)
        offsets.push_back(r.Video(40 * i, 1000, false));
    const size_t straddling = r.Video(120, 1000, true);
    r.Video(160, 1000, false);
    const size_t later = r.Video(200, 1000, true);
    r.Pictures(10, 240, 40, 100);
    Opened o("straddle", r.bytes);

    std::vector<uint8_t> buffer(4096);
    const int64_t from = 60;
    ASSERT_LT(straddling - from, buffer.size());
    ASSERT_GT(straddling + 1016 - from, buffer.size()); // it runs past the first chunk
    LocatedFrame found;
    EXPECT_EQ(LocateKeyFrame(o.handle, from, buffer, nullptr, &found), int64_t(later));
    EXPECT_EQ(ResyncKeyFrame(o.handle, from, buffer, nullptr, &found), int64_t(straddling));
    EXPECT_EQ(found.timestamp, 120u);
    EXPECT_EQ(found.sync, format::kShortSync);
    EXPECT_EQ(o.handle.Tell(), int64_t(straddling));
}

// A sync whose chain breaks (a frame followed by garbage) does not end the search of its
// chunk: the byte scan goes on after it. LocateKeyFrame gives the chunk up.
TEST(ResyncKeyFrame, ScansOnAfterABrokenChain)
{
    Recording r;
    r.Video(0, 1000, true);
    r.Video(40, 500, false);
    r.Raw(Garbage(300)); // the chain from the frame before breaks here
    const size_t key = r.Video(80, 500, true);
    for (int i = 0; i < 4; ++i)
        r.Video(120 + 40 * i, 1000, false);
    const size_t later = r.Video(280, 1000, true);
    r.Video(320, 1000, false);
    Opened o("broken", r.bytes);
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(LocateKeyFrame(o.handle, 61, buffer, nullptr), int64_t(later));
    LocatedFrame found;
    EXPECT_EQ(ResyncKeyFrame(o.handle, 61, buffer, nullptr, &found), int64_t(key));
    EXPECT_EQ(found.timestamp, 80u);
    // Nothing after the last key frame: 0, also for a search in the file's short tail.
    EXPECT_EQ(ResyncKeyFrame(o.handle, int64_t(later) + 1, buffer, nullptr), 0);
    std::atomic<bool> stopped{false};
    EXPECT_EQ(ResyncKeyFrame(o.handle, 61, buffer, &stopped), 0);
}

// ReadFrame after garbage: the search begins after the previous frame's sync and finds
// the key frame that straddles its first chunk, in the frame buffer.
TEST(ReadFrame, ResynchronisesAtAKeyFrameAcrossTheFirstChunk)
{
    Recording r;
    const size_t first = r.Video(0, 1000, true);
    r.Raw(Garbage(50));
    for (int i = 1; i <= 4; ++i)
        r.Video(40 * i, 100000, false);
    const size_t straddling = r.Video(200, 10000, true);
    r.Video(240, 1000, true);
    Opened o("readframe", r.bytes);
    ASSERT_GT(straddling + 10016, first + 1 + kFrameBufferSize - 32);

    std::vector<uint8_t> buffer(kFrameBufferSize);
    std::atomic<bool> reading{true};
    ASSERT_TRUE(o.handle.Seek(int64_t(first)));
    const ReadFrameResult a = ReadFrame(o.handle, buffer, reading);
    ASSERT_EQ(a.bodySize, 1000);
    EXPECT_EQ(a.offset, int64_t(first));
    EXPECT_FALSE(a.resynchronised);
    const ReadFrameResult b = ReadFrame(o.handle, buffer, reading, a.offset);
    ASSERT_EQ(b.bodySize, 10000);
    EXPECT_TRUE(b.resynchronised);
    EXPECT_EQ(b.offset, int64_t(straddling));
    EXPECT_EQ(format::ReadDescriptor(buffer.data()).timestamp, 200u);
    const ReadFrameResult c = ReadFrame(o.handle, buffer, reading, b.offset);
    EXPECT_EQ(c.bodySize, 1000);
    EXPECT_FALSE(c.resynchronised);
    EXPECT_EQ(ReadFrame(o.handle, buffer, reading, c.offset).bodySize, -1); // the end
}

// A frame that announces more than the buffer holds is damage: the frames behind it are
// read from the next key frame on, not the end of the file.
TEST(ReadFrame, AFrameLargerThanTheBufferIsDamage)
{
    Recording r;
    format::FrameHeader huge = format::MakeShortHeader(0, int32_t(kFrameBufferSize), 0, true, 0);
    r.Raw([&] {
        std::vector<uint8_t> h(format::kShortHeaderSize);
        format::SerializeFrameHeader(huge, h.data());
        return h;
    }());
    r.Video(40, 1000, false);
    const size_t key = r.Video(80, 1000, true);
    Opened o("huge", r.bytes);
    std::vector<uint8_t> buffer(kFrameBufferSize);
    std::atomic<bool> reading{true};
    ASSERT_TRUE(o.handle.Seek(60));
    const ReadFrameResult f = ReadFrame(o.handle, buffer, reading);
    EXPECT_EQ(f.bodySize, 1000);
    EXPECT_TRUE(f.resynchronised);
    EXPECT_EQ(f.offset, int64_t(key));
}

} // namespace
} // namespace qelvano::player
