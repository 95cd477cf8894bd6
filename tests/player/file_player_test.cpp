// FilePlayer: opening (codes, timestamps, durations, the time index), seeking, the end
// message and hostile files, on recordings written by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "format/frame_header.h"
#include "platform/testing.h"
#include "player/file_player.h"
#include "player/frame_reader.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

using testing::Recording;
using testing::TempFile;

constexpr int32_t kFrame = 16 + 1000; // size of a Pictures() frame

// Opens a recording written to a temporary file.
struct Opened {
    TempFile file;
    FilePlayer player{3};
    int32_t code;
    Opened(const std::string &name, const std::vector<uint8_t> &bytes) : file(name)
    {
        file.Write(bytes);
        code = player.Open(file.c_str());
    }
};

// The timestamp of the key frame playback continues at, read back as the reading thread
// will: LocateKeyFrame from the seek request. None: the reading thread meets the end of
// the file.
std::optional<uint32_t> KeyTimestampAtRequest(const FilePlayer &p)
{
    ReadHandle h;
    EXPECT_TRUE(h.Open(p.Path().c_str()));
    std::vector<uint8_t> buffer(kScratchSize);
    LocatedFrame f;
    if (LocateKeyFrame(h, p.SeekRequest(), buffer, nullptr, &f) == 0)
        return std::nullopt;
    return f.timestamp;
}

TEST(FilePlayerOpen, ResultCodes)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t code;
    };
    auto recording = [](uint32_t version) {
        Recording r(version);
        return r.Pictures(10, 0, 40).PadTo(4096).bytes;
    };
    auto withVersion = [&](uint32_t version) {
        auto b = recording(1);
        b[16] = uint8_t(version);
        return b;
    };
    auto badMagic = [&] {
        auto b = recording(1);
        b[13] = 'Y';
        return b;
    };
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(100000);
    for (uint8_t &x : noise)
        x = uint8_t(rng());
    auto headerThenNoise = [&] {
        Recording r;
        return r.Raw(noise).bytes;
    };
    auto headerOnly = [&] { return Recording().PadTo(8192).bytes; };
    auto cutTo = [&](size_t n) {
        auto b = recording(1);
        b.resize(n);
        return b;
    };

    const Case cases[] = {
        {"plain", recording(1), 0},
        {"version 2", recording(2), 0},
        {"4095 bytes", cutTo(4095), 2},
        {"empty", {}, 2},
        {"a truncated header", cutTo(40), 2},
        {"4096 bytes of noise", std::vector<uint8_t>(noise.begin(), noise.begin() + 4096), 3},
        {"magic byte 13 not zero", badMagic(), 3},
        {"header, then random bytes", headerThenNoise(), 3},
        {"header without frames", headerOnly(), 3},
        {"version 3", withVersion(3), 4},
        {"version 0", withVersion(0), 4},
    };
    for (const Case &c : cases) {
        Opened o("codes", c.bytes);
        EXPECT_EQ(o.code, c.code) << c.name;
        EXPECT_EQ(o.player.Opened(), c.code == 0) << c.name;
    }
}

TEST(FilePlayerOpen, RefusesWhatIsNotARecordingFile)
{
    FilePlayer p(0);
    EXPECT_EQ(p.Open(nullptr), 1);
    EXPECT_EQ(p.Open(""), 1);
    EXPECT_EQ(p.Open("/nonexistent/qelvano/file"), 1);
    EXPECT_EQ(p.Open(testing::TempDir().c_str()), 1); // a directory
    EXPECT_EQ(p.Open("/dev/null"), 1);
}

TEST(FilePlayerOpen, PathIsNeverTruncated)
{
    // A valid recording at a path of exactly 259 characters opens; the same path with one
    // more character is refused, not cut back to the 259 that exist.
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / ("qelvano-path-" + std::to_string(getpid()));
    std::string path = dir.string() + "/";
    while (path.size() < 259 - 10) {
        path += std::string(std::min<size_t>(100, 259 - 10 - path.size()), 'd') + "/";
    }
    fs::create_directories(path);
    path += std::string(259 - path.size(), 'f');
    ASSERT_EQ(path.size(), 259u);
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        Recording r;
        r.Pictures(10, 0, 40).PadTo(4096);
        std::fwrite(r.bytes.data(), 1, r.bytes.size(), f);
        std::fclose(f);
    }
    FilePlayer p(0);
    EXPECT_EQ(p.Open(path.c_str()), 0);
    EXPECT_EQ(p.Path(), path);
    EXPECT_EQ(p.Open((path + "x").c_str()), 1);
    EXPECT_FALSE(p.Opened());
    fs::remove_all(dir);
}

TEST(FilePlayerOpen, TimestampsAndDurations)
{
    struct Case {
        const char *name;
        uint32_t first, interval;
        int count;
        uint32_t duration;
    };
    const Case cases[] = {
        {"plain: 60 s", 1000, 40, 1501, 60000},
        {"equal timestamps", 5000, 0, 300, 0},
        {"one picture", 5000, 40, 1, 0},
        {"wrapped clock", 0xFFFFF000u, 40, 201, 8000},
    };
    for (const Case &c : cases) {
        Recording r;
        r.Pictures(c.count, c.first, c.interval).PadTo(4096);
        Opened o("durations", r.bytes);
        ASSERT_EQ(o.code, 0) << c.name;
        EXPECT_EQ(o.player.FirstTimestamp(), c.first) << c.name;
        EXPECT_EQ(o.player.LastTimestamp(), c.first + uint32_t(c.count - 1) * c.interval) << c.name;
        EXPECT_EQ(o.player.Duration(), c.duration) << c.name;
        EXPECT_EQ(o.player.CurrentTimestamp(), c.first) << c.name;
    }
}

TEST(FilePlayerOpen, EdgeFramesAroundSoundDamageAndCutEnds)
{
    Recording r;
    r.Fill(500, 0x11);     // garbage before the first frame
    r.Sound(10, 200);      // sound is not a first timestamp
    r.Pictures(400, 1000, 40);
    r.Sound(99999, 200);   // nor a last one
    r.Video(88888, 3000, true); // cut short below
    r.bytes.resize(r.bytes.size() - 100);
    Opened o("edges", r.bytes);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.player.FirstTimestamp(), 1000u);
    EXPECT_EQ(o.player.LastTimestamp(), 1000u + 399 * 40);
}

TEST(FilePlayerOpen, LastTimestampFoundBehindTrailingGarbage)
{
    Recording r;
    r.Pictures(400, 1000, 40);
    r.Fill(300000, 0x22); // more than one search window of garbage
    Opened o("tail-garbage", r.bytes);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.player.LastTimestamp(), 1000u + 399 * 40);

    Recording far;
    far.Pictures(50, 1000, 40);
    far.Fill(4 * kEdgeWindow + 1000, 0x22); // beyond the four windows searched
    Opened o2("tail-garbage-far", far.bytes);
    EXPECT_EQ(o2.code, 3);
}

TEST(FilePlayerOpen, Version2HeaderAndLongFrames)
{
    Recording r(2);
    r.Pictures(300, 2000, 40, 25, 1000, true);
    Opened o("v2", r.bytes);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.player.DataOffset(), 72);
    EXPECT_EQ(o.player.Index()[0].offset, 72);
    EXPECT_EQ(o.player.Header().firstTimestamp, 2000u);
    // The long form's carried values (here the timestamps) go to offsets 60 and 64.
    EXPECT_EQ(o.player.Header().firstCarried, 2000u);
    EXPECT_EQ(o.player.Header().lastCarried, 2000u + 299 * 40);
    EXPECT_EQ(o.player.Duration(), 299u * 40);
}

TEST(FilePlayerOpen, TimeIndexHoldsTheKeyFrameAfterEachTenth)
{
    Recording r;
    r.Pictures(1000, 0, 40, 25);
    Opened o("index", r.bytes);
    ASSERT_EQ(o.code, 0);
    const double tenth = double(0.1f);
    for (size_t i = 0; i < kIndexEntries; ++i) {
        const int64_t position = int64_t(double(i) * tenth * double(r.bytes.size()));
        int64_t frame = position <= 60 ? 0 : (position - 60 + kFrame - 1) / kFrame;
        frame = (frame + 24) / 25 * 25; // the next key frame
        EXPECT_EQ(o.player.Index()[i].offset, 60 + frame * kFrame) << i;
        EXPECT_EQ(o.player.Index()[i].timestamp, uint32_t(frame * 40)) << i;
    }
}

TEST(FilePlayerSeek, LandsOnTheFirstKeyFrameNotBeforeTheTarget)
{
    Recording r;
    r.Pictures(1000, 5000, 40, 25); // key frames every second
    Opened o("seek", r.bytes);
    ASSERT_EQ(o.code, 0);
    FilePlayer &p = o.player;
    ASSERT_EQ(p.Duration(), 999u * 40);

    // The last key frame is picture 975, 39000 ms after the first.
    constexpr std::optional<uint32_t> kEnd; // no key frame left: playback ends
    struct Case {
        uint32_t ms;
        int32_t code;
        std::optional<uint32_t> keyTimestamp; // of the key frame playback continues at
    };
    const Case cases[] = {
        {0, 0, 5000},
        {1000, 0, 6000},          // exactly a key frame
        {1040, 0, 7000},          // between two key frames: the later one
        {13999, 0, 19000},
        {24000, 0, 29000},        // exactly the key frame of index entry 6
        {38999, 0, 44000},        // just before the last key frame
        {39000, 0, 44000},        // the last key frame itself
        {39001, 0, kEnd},         // past the last key frame
        {999 * 40, 0, kEnd},      // equal to the duration: accepted
        {999 * 40 + 1, 10, kEnd}, // beyond it
    };
    for (const Case &c : cases) {
        EXPECT_EQ(p.SeekTo(c.ms), c.code) << c.ms;
        if (c.code == 0) {
            EXPECT_EQ(KeyTimestampAtRequest(p), c.keyTimestamp) << c.ms;
        }
    }
    EXPECT_EQ(p.SeekTo(1000), 0);
    EXPECT_EQ(p.SeekRequest(), 60 + 25 * kFrame); // an exact match is requested directly
    p.Stop();
    EXPECT_EQ(p.SeekRequest(), 0);
    EXPECT_EQ(p.CurrentTimestamp(), 5000u);
}

TEST(FilePlayerSeek, FailsWithoutIndexOrSecondHandle)
{
    Recording r;
    r.Pictures(300, 0, 40, 1000); // one key frame only, at the start
    r.bytes[60 + 14] = 0;         // ... and it loses its key bit
    Opened o("seek-noindex", r.bytes);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.player.Index()[0].offset, 0);
    EXPECT_EQ(o.player.SeekTo(100), 10);

    Recording ok;
    ok.Pictures(300, 0, 40);
    Opened o2("seek-gone", ok.bytes);
    ASSERT_EQ(o2.code, 0);
    std::remove(o2.file.c_str());
    EXPECT_EQ(o2.player.SeekTo(100), 9);
}

TEST(FilePlayerSeek, FileThatShrinksWhileOpen)
{
    Recording r;
    r.Pictures(1000, 0, 40, 25);
    Opened o("shrink", r.bytes);
    ASSERT_EQ(o.code, 0);
    for (uint64_t size : {uint64_t(200000), uint64_t(5000), uint64_t(61), uint64_t(0)}) {
        o.file.Truncate(size);
        for (uint32_t ms : {0u, 1000u, 20000u, 39960u}) {
            const int32_t code = o.player.SeekTo(ms);
            EXPECT_TRUE(code == 0 || code == 10) << size << " " << ms;
        }
    }
    EXPECT_EQ(o.player.Stop(), 0);
}

TEST(FilePlayerOpen, HostileFramesGiveACodeNeverACrash)
{
    // Every frame of a good recording gets a damaged header, one kind of damage at a time.
    struct Damage {
        const char *name;
        int32_t video;
        uint16_t audio;
    };
    const Damage damages[] = {{"negative", -1000, 0}, {"huge", INT32_MAX, 0xFFFF},
                              {"empty", 0, 0},         {"past the end", 1 << 30, 0},
                              {"most negative", INT32_MIN, 1}};
    for (const Damage &d : damages) {
        for (int every : {1, 7}) {
            Recording r;
            r.Pictures(400, 0, 40, 25);
            for (int i = 0; i < 400; i += every) {
                const size_t at = 60 + size_t(i) * kFrame;
                format::WriteU32(r.bytes.data() + at + 8, uint32_t(d.video));
                format::WriteU16(r.bytes.data() + at + 12, d.audio);
            }
            Opened o("hostile", r.bytes);
            EXPECT_TRUE(o.code == 0 || o.code == 3) << d.name;
            if (o.code == 0) {
                const int32_t seek = o.player.SeekTo(o.player.Duration() / 2);
                EXPECT_TRUE(seek == 0 || seek == 10) << d.name << ": " << seek;
                EXPECT_LE(o.player.FirstTimestamp(), o.player.LastTimestamp()) << d.name;
            }
        }
    }
}

TEST(FilePlayerEnd, PostsTheEndMessageToTheEndWindow)
{
    platform::testing::ScopedVirtualWindows windows;
    const platform::WindowHandle w = windows->CreateWindow({0, 0, 320, 240});
    FilePlayer p(42);
    p.NotifyFileEnd(1); // nothing registered: nothing posted
    p.SetFileEndMsgWnd(w, 0);
    p.NotifyFileEnd(1);
    p.SetFileEndMsgWnd(0, 0x8001);
    p.NotifyFileEnd(1);
    EXPECT_TRUE(windows->Messages(w).empty());

    p.SetFileEndMsgWnd(w, 0x8001);
    p.NotifyFileEnd(1);
    ASSERT_TRUE(windows->WaitForMessages(w, 1, 1000));
    const auto messages = windows->TakeMessages(w);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (platform::PostedMessage{0x8001, 42, 1}));
}

} // namespace
} // namespace qelvano::player
