// FindFrame: the chain search over buffers, against hand-built frame chains and a plain
// byte-by-byte reference of the sync scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "format/bytes.h"
#include "format/find_frame.h"
#include "format/frame_header.h"
#include "format/sync_scan.h"
#include "tests/player/recording.h"
#include "tests/tools/test_files.h"

namespace qelvano::format {
namespace {

using testing::Recording;

// A buffer of frames only (no stream header).
struct Chain {
    Recording r;
    Chain() { r.bytes.clear(); }
    size_t Video(uint32_t ts, int32_t len, bool key, bool longForm = false)
    {
        return r.Video(ts, len, key, longForm);
    }
    size_t Sound(uint32_t ts, uint16_t len) { return r.Sound(ts, len); }
    size_t Frame(const FrameHeader &h) { return r.Frame(h); }
    // The header alone, without the payload it announces.
    size_t HeaderOnly(const FrameHeader &h)
    {
        const size_t at = r.bytes.size();
        r.bytes.resize(at + h.HeaderLength());
        SerializeFrameHeader(h, r.bytes.data() + at);
        return at;
    }
    void Raw(std::vector<uint8_t> b) { r.Raw(b); }
    std::span<const uint8_t> all() const { return r.bytes; }
    ptrdiff_t Find(bool keyOnly) const { return FindFrame(all(), keyOnly); }
};

TEST(FindFrame, ShortBuffersNeverYieldAFrame)
{
    Chain c;
    c.Video(1, 1, true);
    ASSERT_EQ(c.all().size(), 17u);
    for (size_t n = 0; n <= 16; ++n)
        EXPECT_EQ(FindFrame(c.all().first(n), false), -1) << n;
    EXPECT_EQ(FindFrame(c.all(), false), 0);
}

TEST(FindFrame, StepsOverSoundAndNonKeyFrames)
{
    Chain c;
    c.Sound(1, 100);
    const size_t video = c.Video(2, 50, false);
    const size_t key = c.Video(3, 50, true);
    c.Video(4, 50, false); // the key frame must not be the chain's last byte
    EXPECT_EQ(c.Find(false), ptrdiff_t(video));
    EXPECT_EQ(c.Find(true), ptrdiff_t(key));
}

TEST(FindFrame, LeadingGarbageIsScannedOver)
{
    Chain c;
    c.Raw({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xB4, 0x12, 0x00, 0x00});
    const size_t video = c.Video(2, 10, true);
    EXPECT_EQ(c.Find(false), ptrdiff_t(video));
}

TEST(FindFrame, FrameRunningPastTheEndEndsTheSearch)
{
    // The first frame's payload is cut by the buffer's end: -1, although the byte scan
    // would find the later frame's sync inside the claimed payload.
    Chain c;
    c.HeaderOnly(MakeShortHeader(1, 200, 0, true, 0));
    c.Video(2, 10, true);
    c.Video(3, 10, true);
    EXPECT_EQ(c.Find(false), -1);
}

TEST(FindFrame, BrokenChainIsNotResumed)
{
    Chain c;
    c.Sound(1, 20);
    c.Raw({0xDE, 0xAD, 0xBE, 0xEF}); // the chain meets a non-sync value
    c.Video(2, 10, true);
    EXPECT_EQ(c.Find(false), -1);
}

TEST(FindFrame, ZeroLengthShortFrameIsSteppedOverBy16)
{
    Chain c;
    c.Frame(MakeShortHeader(1, 0, 0, true, 0));
    const size_t video = c.Video(2, 10, false);
    EXPECT_EQ(video, 16u);
    EXPECT_EQ(c.Find(false), 16);
}

TEST(FindFrame, ZeroLengthLongFrameIsSteppedOverByItsHeaders)
{
    Chain c;
    c.Frame(MakeLongHeader(1, 0, 0, 0, true, 0, true));
    const size_t video = c.Video(2, 10, false);
    EXPECT_EQ(video, 28u + 60u);
    EXPECT_EQ(c.Find(false), ptrdiff_t(video));
}

TEST(FindFrame, LongFormWithEmbeddedHeaderIs60BytesLonger)
{
    Chain c;
    c.Frame(MakeLongHeader(1, 7, 0, 40, false, 0, true)); // sound behind an embedded header
    const size_t video = c.Video(2, 10, true, true);
    EXPECT_EQ(video, 28u + 60u + 40u);
    EXPECT_EQ(c.Find(true), ptrdiff_t(video));
}

// Lengths from the file that must end the walk, never wrap it backwards or overflow.
TEST(FindFrame, HostileLengthsEndTheWalk)
{
    struct Case {
        const char *name;
        int32_t video;
        uint16_t audio;
        bool longForm;
    };
    const Case cases[] = {
        {"negative sum, short", -100, 10, false},
        {"negative sum, long", -100, 10, true},
        {"most negative video", INT32_MIN, 0, false},
        {"most negative, audio max", INT32_MIN, 0xFFFF, true},
        {"sum exactly 0 after negative", -0xFFFF, 0xFFFF, false}, // stepped by 16, then tail
        {"huge video", INT32_MAX, 0, false},
        {"huge video and audio", INT32_MAX, 0xFFFF, true},
    };
    for (const Case &k : cases) {
        Chain c;
        c.HeaderOnly(k.longForm ? MakeLongHeader(1, 0, k.video, k.audio, false, 0, false)
                           : MakeShortHeader(1, k.video, k.audio, false, 0));
        c.Raw(std::vector<uint8_t>(64, 0xA5)); // no payload: whatever follows is garbage
        EXPECT_EQ(c.Find(false), -1) << k.name;
    }
}

TEST(FindFrame, ChainOfZeroFramesEndsAtTheBufferEnd)
{
    Chain c;
    for (int i = 0; i < 100; ++i)
        c.Frame(MakeShortHeader(uint32_t(i), 0, 0, false, 0));
    EXPECT_EQ(c.Find(false), -1);
}

// The scan's forms, each to be checked; the vector forms where the CPU has them.
std::vector<std::pair<const char *, SyncScan>> ScanForms()
{
    std::vector<std::pair<const char *, SyncScan>> forms{{"C", ScanSyncC}};
#if defined(__SSE2__)
    forms.push_back({"SSE2", ScanSyncSse2});
    if (__builtin_cpu_supports("avx2"))
        forms.push_back({"AVX2", ScanSyncAvx2});
#endif
    return forms;
}

// Every form of the sync scan against a plain byte-by-byte reference, on random data
// with syncs, near-syncs and video start codes planted at random places, edges and the
// vector forms' block boundaries included.
TEST(FindSync, EveryFormMatchesPlainScanOnRandomData)
{
    auto plain = [](std::span<const uint8_t> b) -> ptrdiff_t {
        for (size_t p = 0; p + 4 <= b.size(); ++p) {
            const uint32_t v = ReadU32(b.data() + p);
            if (v == kShortSync || v == kLongSync)
                return ptrdiff_t(p);
        }
        return -1;
    };
    std::mt19937 rng(1234);
    const uint8_t planted[][4] = {{0, 0, 1, 0xB2}, {0, 0, 1, 0xB3}, {0, 0, 1, 0xB4}, {0, 1, 0xB2, 0},
                                  {0, 0, 0, 1},    {1, 0xB3, 0, 0}, {0, 0, 1, 0x65}, {0, 0, 1, 0xB6}};
    const auto forms = ScanForms();
    for (int round = 0; round < 6000; ++round) {
        // Short buffers mostly, some past the vector forms' first blocks and their
        // boundaries at multiples of 64 and 256.
        const size_t size = round % 4 ? rng() % 80 : rng() % 1400;
        std::vector<uint8_t> b(size);
        for (uint8_t &x : b)
            x = uint8_t(rng() % 4 == 0 ? rng() % 3 : rng());
        for (int k = int(rng() % 4); k > 0 && b.size() >= 4; --k) {
            const auto &s = planted[rng() % std::size(planted)];
            const size_t at = rng() % 2 ? rng() % (b.size() - 3)
                                        : std::min(b.size() - 4, (rng() % 6 + 1) * 64 - 4 + rng() % 8);
            std::copy(s, s + 4, b.begin() + ptrdiff_t(at));
        }
        const ptrdiff_t want = plain(b);
        ASSERT_EQ(FindSync(b), want) << "round " << round;
        for (const auto &[name, scan] : forms)
            ASSERT_EQ(scan(b.data(), b.size()), want) << name << ", round " << round;
    }
}

// The frames a reader finds walking a recording, with each form of the scan in place,
// are the same in every generated test recording.
TEST(FindFrame, EveryScanFormFindsTheSameFramesInEveryTestFile)
{
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator("content")) {
        if (entry.path().extension() != ".qvr")
            continue;
        ++files;
        const std::vector<uint8_t> bytes = qelvano::testing::ReadBytes(entry.path().string());
        for (const bool keyOnly : {false, true}) {
            std::vector<std::vector<ptrdiff_t>> walks;
            for (const auto &[name, scan] : ScanForms()) {
                format::ScopedSyncScan use(scan);
                std::vector<ptrdiff_t> found;
                // From every 97th byte on, as readers of chunks start anywhere.
                for (size_t at = 0; at < bytes.size(); at += 97)
                    found.push_back(FindFrame({bytes.data() + at, bytes.size() - at}, keyOnly));
                walks.push_back(std::move(found));
            }
            for (size_t i = 1; i < walks.size(); ++i)
                EXPECT_EQ(walks[i], walks[0]) << entry.path() << " key only " << keyOnly;
        }
    }
    EXPECT_GT(files, 10);
}

// Whatever random bytes hold, a result is a qualifying video frame inside the buffer.
TEST(FindFrame, ResultOnRandomDataIsAlwaysAWholeVideoFrame)
{
    std::mt19937 rng(99);
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> b(16 + rng() % 96);
        for (uint8_t &x : b)
            x = uint8_t(rng() % 3 == 0 ? 0 : rng() % 8 == 0 ? 1 : rng());
        // Plant a sync, sometimes followed by small lengths.
        const size_t at = rng() % (b.size() - 15);
        WriteU32(b.data() + at, rng() % 2 ? kShortSync : kLongSync);
        if (rng() % 2)
            WriteU32(b.data() + at + 8, rng() % 64);
        const bool keyOnly = rng() % 2;
        const ptrdiff_t p = FindFrame(b, keyOnly);
        if (p < 0)
            continue;
        ++found;
        auto h = ParseFrameHeader(std::span<const uint8_t>(b).subspan(size_t(p)));
        ASSERT_TRUE(h);
        EXPECT_GT(h->videoLength, 0);
        EXPECT_LE(size_t(p) + size_t(h->FrameSize()), b.size());
        if (keyOnly) {
            EXPECT_NE(h->KeyFlag(), 0u);
        }
    }
    EXPECT_GT(found, 100); // the planted frames exercise the success path too
}

} // namespace
} // namespace qelvano::format
