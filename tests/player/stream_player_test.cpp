// StreamPlayer's open: the header checks and the default header.
#include <gtest/gtest.h>

#include "player/stream_player.h"
#include "tests/player/recording.h"

namespace qelvano::player {
namespace {

TEST(StreamPlayerOpen, DefaultHeaderDescribesMpeg4WithMonoMpegAudio)
{
    StreamPlayer p(7);
    // A null pointer with length 0 is the accepted request for the default header. The same null
    // pointer with length 60 is refused with 2 in HeaderChecks.
    ASSERT_EQ(p.Open(nullptr, 0), 0);
    const format::StreamHeader &h = p.Header();
    EXPECT_TRUE(h.MagicMatches());
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.videoCodec, format::kVideoDivx);
    EXPECT_EQ(h.secondCodec, format::kVideoDivx);
    EXPECT_EQ(h.width, 352);
    EXPECT_EQ(h.height, 288);
    EXPECT_EQ(h.audioCodec, format::kAudioMpeg);
    EXPECT_EQ(h.hasAudio, 1);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.audioBitRate, 24);
    EXPECT_EQ(h.sampleRate, 16000u);
    EXPECT_TRUE(p.Opened());
    EXPECT_TRUE(p.Resync());
    EXPECT_FALSE(p.Accepting());
    EXPECT_FALSE(p.InputData(h.magic, 16)); // not playing: refused
}

TEST(StreamPlayerOpen, HeaderChecks)
{
    testing::Recording v1(1), v2(2);
    v2.header.width = 704;
    v2.header.firstCarried = 99;
    // Called after the fields are set, so that the bytes handed to Open carry the new width and
    // firstCarried.
    v2.Header();
    // Works on a copy, so each case differs from a good header in one byte and v1 stays usable for
    // the other cases.
    auto with = [&](size_t at, uint8_t value) {
        auto b = v1.bytes;
        b[at] = value;
        return b;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t length;
        int32_t code;
    };
    // The 61-byte case passes a buffer that holds a full 72-byte header, so its refusal comes from
    // the length argument and not from the contents.
    const Case cases[] = {
        {"version 1, 60 bytes", v1.bytes, 60, 0},
        {"version 2, 72 bytes", v2.bytes, 72, 0},
        {"61 bytes", v2.bytes, 61, 2},
        {"59 bytes", v1.bytes, 59, 2},
        {"wrong magic", with(3, 'x'), 60, 3},
        {"version 3", with(16, 3), 60, 4},
        {"bytes 14 and 15 are free", with(15, 0xFF), 60, 0},
    };
    for (const Case &c : cases) {
        // A fresh player for each case: a success before it cannot make Opened() true for a
        // refused header.
        StreamPlayer p(0);
        EXPECT_EQ(p.Open(c.bytes.data(), c.length), c.code) << c.name;
        EXPECT_EQ(p.Opened(), c.code == 0) << c.name;
    }
    StreamPlayer p(0);
    ASSERT_EQ(p.Open(v2.bytes.data(), 72), 0);
    EXPECT_EQ(p.Header().width, 704);
    EXPECT_EQ(p.Header().firstCarried, 0u); // a 72-byte header's last 12 bytes are not used
    // This player is already open, so the refusal is checked on a reopen as well as on a new
    // player.
    EXPECT_EQ(p.Open(nullptr, 60), 2);
    EXPECT_EQ(p.Play(0), 5);
}

} // namespace
} // namespace qelvano::player
