// LocateKeyFrame and SkipFrame on real files written by the test.
#include <gtest/gtest.h>

#include <atomic>

#include "format/frame_header.h"
#include "player/frame_reader.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

using testing::Recording;
using testing::TempFile;

// A file written from the given bytes plus a handle open on it. Members are built in declaration
// order and destroyed in reverse, so the handle goes before the file it reads.
struct Opened {
    TempFile file;
    ReadHandle handle;
    Opened(const std::string &name, const std::vector<uint8_t> &bytes) : file(name)
    {
        file.Write(bytes);
        // A fatal ASSERT returns from its function and can't be used in a constructor, hence
        // EXPECT: a failed open is reported and the test runs on.
        EXPECT_TRUE(handle.Open(file.c_str()));
    }
};

// Positioning never wraps: a move before the start or past the largest offset fails and
// leaves the position where it was.
TEST(ReadHandle, PositioningStaysInRange)
{
    Recording r;
    Opened o("positions", r.Pictures(3, 0, 40).bytes);
    struct Case {
        const char *name;
        int64_t delta;
        bool moves;
    };
    const Case cases[] = {
        {"back to the start", -100, true},   {"before the start", -101, false},
        {"most negative", INT64_MIN, false}, {"largest forward", INT64_MAX, false},
        {"past the end", 1 << 20, true},
    };
    for (const Case &c : cases) {
        // Every case starts from 100 again, so a move that succeeded can't shift the next one.
        // From there -100 lands on 0 and is allowed, while -101 would give -1 and is refused.
        ASSERT_TRUE(o.handle.Seek(100));
        EXPECT_EQ(o.handle.SeekBy(c.delta), c.moves) << c.name;
        // The sum is evaluated only for moves that succeed, so the test itself never overflows on
        // 100 + INT64_MAX.
        EXPECT_EQ(o.handle.Tell(), c.moves ? 100 + c.delta : 100) << c.name;
    }
    // The refused seek keeps the position of the last case, 100 + 1048576, which is why the read
    // below finds nothing. The past-the-end case must therefore stay last in the table.
    EXPECT_FALSE(o.handle.Seek(-1));
    uint8_t byte;
    EXPECT_EQ(o.handle.Read(&byte, 1), 0u); // past the end
    EXPECT_TRUE(o.handle.AtEnd());
    EXPECT_TRUE(o.handle.Seek(0));
    EXPECT_FALSE(o.handle.AtEnd());
}

TEST(LocateKeyFrame, FindsTheFirstKeyFrameAtOrAfterTheOffset)
{
    Recording r;
    r.Pictures(60, 1000, 40, 25, 500); // key frames at 0, 25, 50
    const size_t frame = 16 + 500;
    Opened o("locate", r.bytes);
    std::vector<uint8_t> buffer(4096);

    LocatedFrame found;
    EXPECT_EQ(LocateKeyFrame(o.handle, 0, buffer, nullptr, &found), 60);
    EXPECT_EQ(found.timestamp, 1000u);
    EXPECT_EQ(found.sync, format::kShortSync);
    EXPECT_EQ(o.handle.Tell(), 60); // positioned at the frame's first byte

    // 60 + 25 * 516 = 12960. That is more than three 4096-byte buffers past the first key frame,
    // so the search can't succeed within a single buffer.
    const int64_t second = int64_t(60 + 25 * frame);
    // One byte past the first key frame's start is enough to rule that frame out.
    EXPECT_EQ(LocateKeyFrame(o.handle, 61, buffer, nullptr, &found), second);
    EXPECT_EQ(found.timestamp, 1000u + 25 * 40);
    // The starting offset itself counts: a key frame exactly there is returned, not the one after
    // it.
    EXPECT_EQ(LocateKeyFrame(o.handle, second, buffer, nullptr, &found), second);
}

TEST(LocateKeyFrame, GivesNothingNearTheEndWhenStoppedOrPastTheEnd)
{
    Recording r;
    r.Pictures(30, 0, 40, 10, 500);
    Opened o("locate-end", r.bytes);
    std::vector<uint8_t> buffer(8192);
    const int64_t size = int64_t(r.bytes.size());
    // The file has 60 + 30 * 516 = 15540 bytes and its last key frame starts at 10380, so none
    // lies ahead of 13493.
    EXPECT_EQ(LocateKeyFrame(o.handle, size - 2047, buffer, nullptr), 0);
    EXPECT_EQ(LocateKeyFrame(o.handle, size + 100, buffer, nullptr), 0);
    EXPECT_EQ(LocateKeyFrame(o.handle, -5, buffer, nullptr), 0);
    // The flag means "keep going": false ends the search with 0 although a key frame waits at 60,
    // and a null pointer, as above, means no flag. Frames start after the 60-byte header, so 0
    // can't be mistaken for a found offset.
    std::atomic<bool> reading{false};
    EXPECT_EQ(LocateKeyFrame(o.handle, 0, buffer, &reading), 0);
    reading = true;
    EXPECT_EQ(LocateKeyFrame(o.handle, 0, buffer, &reading), 60);
}

TEST(SkipFrame, StepsFrameByFrameAndTracksKeyTimestamps)
{
    Recording r;
    r.Video(100, 300, true);
    const size_t sound = r.Sound(110, 50);
    const size_t p = r.Video(120, 300, false);
    const size_t longKey = r.Frame(format::MakeLongHeader(140, 1, 200, 0, true, 0, true));
    r.Video(160, 300, false);
    Opened o("skip", r.bytes);
    std::vector<uint8_t> buffer(4096);
    ASSERT_TRUE(o.handle.Seek(60));

    // A start value that matches no timestamp here, so 100 below can only come from the key frame.
    uint32_t running = 7;
    bool key = false;
    // The result is the offset where the skipped frame starts; the handle is left behind that
    // frame, ready for the next call.
    EXPECT_EQ(SkipFrame(o.handle, buffer, running, &key), 60);
    EXPECT_TRUE(key);
    EXPECT_EQ(running, 100u);
    EXPECT_EQ(SkipFrame(o.handle, buffer, running, &key), int64_t(sound));
    // The flag was true from the call before, so a sound frame has to clear it.
    EXPECT_FALSE(key);
    EXPECT_EQ(SkipFrame(o.handle, buffer, running, &key), int64_t(p));
    // The picture at 120 is not a key frame, so the running timestamp stays at 100.
    EXPECT_EQ(running, 100u);
    EXPECT_EQ(SkipFrame(o.handle, buffer, running, &key), int64_t(longKey));
    EXPECT_EQ(running, 140u); // the embedded header was stepped over as well
    EXPECT_GT(SkipFrame(o.handle, buffer, running, &key), 0);
    EXPECT_EQ(SkipFrame(o.handle, buffer, running, &key), 0); // end of file
    EXPECT_EQ(SkipFrame(o.handle, buffer, running, &key), 0);
}

TEST(SkipFrame, ResynchronisesAtTheNextKeyFrameAfterGarbage)
{
    Recording r;
    r.Video(100, 300, true);
    r.Fill(333, 0x11);
    r.Video(120, 300, false); // lost: not a key frame
    const size_t key = r.Video(140, 300, true);
    r.Pictures(10, 160, 20, 5, 300);
    Opened o("skip-resync", r.bytes);
    std::vector<uint8_t> buffer(4096);
    ASSERT_TRUE(o.handle.Seek(60));
    uint32_t running = 0;
    EXPECT_EQ(SkipFrame(o.handle, buffer, running), 60);
    // The search passes over the 333 filler bytes and also the intact picture at 120, since only a
    // key frame is accepted once the sequence is broken.
    EXPECT_EQ(SkipFrame(o.handle, buffer, running), int64_t(key));
    EXPECT_EQ(running, 140u);
}

TEST(SkipFrame, RefusesTailsAndHostileHeaders)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> tail;
    };
    // Yields the header bytes alone, sized for the short or long form, with no payload behind
    // them.
    auto header = [](const format::FrameHeader &h) {
        std::vector<uint8_t> b(h.HeaderLength());
        format::SerializeFrameHeader(h, b.data());
        return b;
    };
    const Case cases[] = {
        {"16 bytes, no valid short header", header(format::MakeShortHeader(1, 0, 0, true, 0))},
        {"negative length", header(format::MakeShortHeader(1, -20, 0, true, 0))},
        {"long form cut short", [&] {
             auto b = header(format::MakeLongHeader(1, 0, 5, 0, true, 0, false));
             // 20 bytes are more than the 16 of a short header, so this case turns on the long
             // form's own size.
             b.resize(20);
             return b;
         }()},
        {"7 bytes", {0, 0, 1, 0xB2, 1, 2, 3}},
        {"garbage", std::vector<uint8_t>(5000, 0x33)},
    };
    for (const Case &c : cases) {
        Recording r;
        r.Raw(c.tail);
        Opened o("skip-tail", r.bytes);
        std::vector<uint8_t> buffer(4096);
        // The tail follows the 60-byte header directly, so the first skip meets it at once.
        ASSERT_TRUE(o.handle.Seek(60));
        uint32_t running = 0;
        EXPECT_EQ(SkipFrame(o.handle, buffer, running), 0) << c.name;
    }
}

TEST(SkipFrame, HugeLengthStepsBeyondTheEndThenStops)
{
    Recording r;
    r.Frame(format::MakeShortHeader(5, 10, 0, true, 0));
    r.Raw([] {
        std::vector<uint8_t> b(16);
        // Only the 16 header bytes are written; the payload they announce is not in the file.
        format::SerializeFrameHeader(format::MakeShortHeader(6, INT32_MAX, 0xFFFF, true, 0), b.data());
        return b;
    }());
    Opened o("skip-huge", r.bytes);
    std::vector<uint8_t> buffer(4096);
    ASSERT_TRUE(o.handle.Seek(60));
    uint32_t running = 0;
    EXPECT_EQ(SkipFrame(o.handle, buffer, running), 60);
    // The first frame takes 16 + 10 = 26 bytes, so this one starts at 86. It is still reported, as
    // the step doesn't check that the payload exists.
    EXPECT_EQ(SkipFrame(o.handle, buffer, running), 60 + 26);
    EXPECT_GT(o.handle.Tell(), int64_t(INT32_MAX)); // 64-bit position, no wrap
    EXPECT_EQ(SkipFrame(o.handle, buffer, running), 0);
}

} // namespace
} // namespace qelvano::player
