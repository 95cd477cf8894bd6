// The key frame search of opening and seeking, read a growing part of each chunk at a
// time and stepping over holes unread, finds what the plain chunk-by-chunk search finds;
// an index entry's search reads at most its limit through a stretch without frames; a
// seek that halves a long stretch first lands where the frame-by-frame walk lands.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "format/bytes.h"
#include "format/find_frame.h"
#include "player/file_player.h"
#include "player/frame_reader.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

using testing::Recording;
using testing::TempFile;

// The search as the format describes it: chunk after chunk read whole, FindFrame on each.
int64_t PlainLocate(const std::string &path, int64_t offset, size_t chunk, uint32_t *timestamp)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<uint8_t> buffer(chunk);
    for (int64_t at = offset; in;) {
        in.read(reinterpret_cast<char *>(buffer.data()), std::streamsize(chunk));
        const size_t got = size_t(in.gcount());
        if (got < kMinSearchRead)
            return 0;
        const ptrdiff_t p = format::FindFrame({buffer.data(), got}, true);
        if (p >= 0) {
            *timestamp = format::ReadU32(buffer.data() + p + 4);
            return at + p;
        }
        at += int64_t(got);
    }
    return 0;
}

// Frames of sizes from 200 bytes to beyond a chunk, key frames now and then, garbage
// with sync-like bytes between some, and stretches of zero bytes.
Recording Mixed(std::mt19937 &rng, int frames)
{
    Recording r;
    const int32_t sizes[] = {200, 3000, 20000, 70000, 150000, 300000};
    uint32_t ts = 1000;
    for (int i = 0; i < frames; ++i) {
        r.Video(ts, sizes[rng() % std::size(sizes)], rng() % 6 == 0, rng() % 3 == 0);
        ts += 40;
        if (rng() % 25 == 0) {
            std::vector<uint8_t> garbage(100 + rng() % 5000);
            for (uint8_t &b : garbage)
                b = uint8_t(rng());
            const uint8_t fake[] = {0, 0, 1, 0xB2, 0x10, 0, 0, 0, 0x40, 0, 0, 0};
            std::copy(std::begin(fake), std::end(fake), garbage.begin());
            r.Raw(garbage);
        }
        if (rng() % 40 == 0)
            r.Fill(100000 + rng() % 900000, 0);
    }
    return r;
}

void ExpectSameSearches(const TempFile &file, int64_t size, std::mt19937 &rng)
{
    ReadHandle h;
    ASSERT_TRUE(h.Open(file.c_str()));
    for (size_t chunk : {kScratchSize, size_t(405504 - 32)}) {
        std::vector<uint8_t> buffer(chunk);
        for (int i = 0; i < 150; ++i) {
            const int64_t offset = i == 0 ? 0 : int64_t(rng() % uint64_t(size));
            uint32_t plainTs = 0;
            const int64_t plain = PlainLocate(file.path(), offset, chunk, &plainTs);
            LocatedFrame found;
            const int64_t ours = LocateKeyFrame(h, offset, buffer, nullptr, &found);
            ASSERT_EQ(ours, plain) << "from " << offset << ", chunk " << chunk;
            if (plain != 0) {
                EXPECT_EQ(found.timestamp, plainTs);
                EXPECT_EQ(h.Tell(), plain) << "positioned at the frame";
            }
        }
    }
}

TEST(BoundedSearch, FindsWhatThePlainSearchFinds)
{
    std::mt19937 rng(11);
    TempFile file("mixed.rec");
    const Recording r = Mixed(rng, 400);
    file.Write(r.bytes);
    ExpectSameSearches(file, int64_t(r.bytes.size()), rng);
}

// Pieces of recording at offsets of every alignment to the chunks, holes between them
// (the largest a few hundred chunks long) and a hole at the end.
TEST(BoundedSearch, StepsOverHolesAsThePlainSearchReadsThem)
{
    std::mt19937 rng(12);
    TempFile file("holes.rec");
    Recording header;
    file.Write(header.bytes);
    const int64_t size = 300 << 20;
    file.Truncate(uint64_t(size));
    int64_t at = int64_t(header.bytes.size());
    uint32_t ts = 1000;
    while (at < size - (40 << 20)) {
        Recording piece;
        piece.bytes.clear();
        piece.Pictures(30 + int(rng() % 60), ts, 40, 10, 1000 + int32_t(rng() % 30000));
        file.WriteAt(uint64_t(at), piece.bytes);
        ts += 100000;
        at += int64_t(piece.bytes.size()) + int64_t(rng() % (40u << 20));
    }
    ExpectSameSearches(file, size, rng);
}

// The process's count of bytes asked of read calls.
uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Across a 2 GiB hole the search reads a chunk or two, not the hole.
TEST(BoundedSearch, AHoleIsNotRead)
{
    TempFile file("hole.rec");
    Recording header;
    file.Write(header.bytes);
    const uint64_t size = 2ull << 30;
    file.Truncate(size);
    Recording tail;
    tail.bytes.clear();
    tail.Pictures(30, 90000, 40, 10, 3000);
    file.WriteAt(size - tail.bytes.size(), tail.bytes);
    ReadHandle h;
    ASSERT_TRUE(h.Open(file.c_str()));
    std::vector<uint8_t> buffer(kScratchSize);
    LocatedFrame found;
    const uint64_t before = BytesRead();
    EXPECT_EQ(LocateKeyFrame(h, 100, buffer, nullptr, &found), int64_t(size - tail.bytes.size()));
    EXPECT_EQ(found.timestamp, 90000u);
    EXPECT_LT(BytesRead() - before, 4 * kScratchSize);
    // Nothing but the hole after the offset: nothing found, nothing read.
    Recording head;
    TempFile empty("hole-end.rec");
    empty.Write(head.Pictures(30, 0, 40, 10, 3000).bytes);
    empty.Truncate(size);
    ASSERT_TRUE(h.Open(empty.c_str()));
    const uint64_t again = BytesRead();
    EXPECT_EQ(LocateKeyFrame(h, 1 << 20, buffer, nullptr, &found), 0);
    EXPECT_LT(BytesRead() - again, kScratchSize);
}

TEST(BoundedSearch, AReadLimitEndsASearchThroughZeros)
{
    Recording r;
    r.Pictures(50, 1000, 40, 25, 2000);
    r.Fill(20 << 20, 0); // written zeros, no hole
    r.Pictures(50, 500000, 40, 25, 2000);
    TempFile file("zeros.rec");
    file.Write(r.bytes);
    ReadHandle h;
    ASSERT_TRUE(h.Open(file.c_str()));
    std::vector<uint8_t> buffer(kScratchSize);
    const int64_t intoZeros = 50 * 2016 + 1000;
    LocatedFrame found;
    EXPECT_EQ(LocateKeyFrame(h, intoZeros, buffer, nullptr, &found, 8 << 20), 0);
    EXPECT_GT(LocateKeyFrame(h, intoZeros, buffer, nullptr, &found), 0);
    EXPECT_EQ(found.timestamp, 500000u);
}

// Opening a file whose middle is 100 MiB of written zeros reads at most ten limits;
// the entries whose search starts in the zeros farther than a limit from frames stay
// unfilled, the others hold the key frames after them.
TEST(BoundedSearch, OpeningReadsABoundedAmount)
{
    Recording r;
    r.Pictures(50, 1000, 40, 25, 2000);
    const int64_t zerosStart = int64_t(r.bytes.size());
    r.Fill(100 << 20, 0);
    const int64_t tail = int64_t(r.bytes.size());
    r.Pictures(50, 500000, 40, 25, 2000);
    TempFile file("open-zeros.rec");
    file.Write(r.bytes);

    FilePlayer p(0);
    const uint64_t before = BytesRead();
    ASSERT_EQ(p.Open(file.c_str()), 0);
    const uint64_t read = BytesRead() - before;
    EXPECT_LT(read, 10 * kIndexSearchLimit + (4 << 20));

    const double tenth = double(0.1f);
    for (size_t i = 0; i < kIndexEntries; ++i) {
        const int64_t position = int64_t(double(i) * tenth * double(r.bytes.size()));
        const IndexEntry &e = p.Index()[i];
        if (position < zerosStart) {
            EXPECT_EQ(e.timestamp, 1000u) << i;
        } else if (tail - position <= int64_t(kIndexSearchLimit) - int64_t(kScratchSize)) {
            EXPECT_EQ(e.offset, tail) << i;
        } else if (tail - position > int64_t(kIndexSearchLimit) + int64_t(kScratchSize)) {
            EXPECT_EQ(e.offset, 0) << i;
        }
    }
    // A seek into the second part: no index entry lies in it and the walk's search for
    // the frames after the zeros ends at its limit, so playing goes on at the first key
    // frame after the zeros, before the target's, never after it.
    ASSERT_EQ(p.SeekTo(500000 - 1000 + 25 * 40), 0);
    ReadHandle h;
    ASSERT_TRUE(h.Open(file.c_str()));
    std::vector<uint8_t> buffer(kScratchSize);
    LocatedFrame found;
    ASSERT_GT(LocateKeyFrame(h, p.SeekRequest(), buffer, nullptr, &found), 0);
    EXPECT_EQ(found.timestamp, 500000u);
}

// The seek request as the frame-by-frame walk from the index entry gives it.
int64_t WalkedRequest(const FilePlayer &p, uint32_t ms)
{
    const uint32_t first = p.FirstTimestamp();
    auto elapsed = [first](uint32_t ts) { return uint32_t(ts - first); };
    int64_t start = 0;
    for (const IndexEntry &e : p.Index()) {
        if (e.offset == 0)
            continue;
        if (start == 0 || elapsed(e.timestamp) <= ms)
            start = e.offset;
        if (elapsed(e.timestamp) >= ms)
            break;
    }
    ReadHandle file;
    EXPECT_TRUE(file.Open(p.Path().c_str()));
    EXPECT_TRUE(file.Seek(start));
    std::vector<uint8_t> buffer(kScratchSize);
    uint32_t running = first + ms;
    bool seenKey = false;
    for (;;) {
        bool key = false;
        const int64_t at = SkipFrame(file, buffer, running, &key);
        seenKey = seenKey || key;
        if (at == 0 || (seenKey && elapsed(running) > ms))
            return start;
        if (seenKey && elapsed(running) == ms)
            return at;
        start = at;
    }
}

TEST(BoundedSearch, AHalvedSeekLandsWhereTheWalkLands)
{
    // 400 MB of frames of 4 to 60 KB: a tenth is far longer than the walk's span.
    std::mt19937 rng(13);
    TempFile file("long-walk.rec");
    Recording header;
    file.Write(header.bytes);
    uint64_t at = header.bytes.size();
    uint32_t ts = 1000;
    for (int piece = 0; piece < 40; ++piece) {
        Recording r;
        r.bytes.clear();
        while (r.bytes.size() < (10u << 20)) {
            const bool key = (ts / 40) % 25 == 0;
            r.Video(ts, key ? 60000 : 4000 + int32_t(rng() % 20000), key, rng() % 2 == 0);
            ts += 40;
        }
        file.WriteAt(at, r.bytes);
        at += r.bytes.size();
    }
    FilePlayer p(0);
    ASSERT_EQ(p.Open(file.c_str()), 0);
    for (int i = 0; i < 40; ++i) {
        const uint32_t ms = i == 0 ? 0 : i == 1 ? p.Duration() : uint32_t(rng() % p.Duration());
        ASSERT_EQ(p.SeekTo(ms), 0);
        EXPECT_EQ(p.SeekRequest(), WalkedRequest(p, ms)) << ms;
    }
}

} // namespace
} // namespace qelvano::player
