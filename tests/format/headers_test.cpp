// StreamHeader and FrameHeader layouts, validity, and the FrameDescriptor fill.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/bytes.h"
#include "format/frame_header.h"
#include "format/stream_header.h"

namespace qelvano::format {
namespace {

// The braces pick the iterator-pair constructor, as pointers cannot become bytes; it narrows each
// int to its low 8 bits, so keep the values within 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// Reads the raw bytes at fixed offsets before parsing them back: a writer and a parser that agreed
// on a wrong offset would still pass a round trip.
TEST(StreamHeader, FieldsSitAtTheirOffsets)
{
    StreamHeader h;
    h.SetMagic();
    h.version = 2;
    h.videoCodec = kVideoH264;
    h.secondCodec = kVideoDivx;
    h.width = 704;
    h.height = 576;
    h.audioCodec = kAudioG722;
    h.hasAudio = 1;
    h.channels = 2;
    h.audioBitRate = 64;
    h.sampleRate = 16000;
    h.frameCount = 77;
    h.firstTimestamp = 0x11223344;
    h.lastTimestamp = 0x55667788;
    h.reserved56 = 9;
    h.firstCarried = 10;
    h.lastCarried = 11;
    h.reserved68 = 12;
    uint8_t b[72];
    // The buffer starts uninitialised, so a wrong length has to end the test here, before the
    // reads below.
    ASSERT_EQ(SerializeStreamHeader(h, b), 72u);
    // Thirteen letters and their zero byte. The explicit length 14 keeps that zero in the
    // comparison, where a plain literal would stop before it.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 14), std::string("KESTRAVONIDEX\0", 14));
    EXPECT_EQ(ReadU32(b + 16), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 20), 4), "H264");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 24), 4), "DIVX");
    EXPECT_EQ(ReadU16(b + 28), 704);
    EXPECT_EQ(ReadU16(b + 30), 576);
    // Compared with the number and not with kAudioG722, so that renumbering the constant, which
    // would change the file format, fails here.
    EXPECT_EQ(ReadU16(b + 32), 254);
    EXPECT_EQ(ReadU16(b + 34), 1);
    EXPECT_EQ(ReadU16(b + 36), 2);
    EXPECT_EQ(ReadU16(b + 38), 64);
    EXPECT_EQ(ReadU32(b + 40), 16000u);
    EXPECT_EQ(ReadU32(b + 44), 77u);
    EXPECT_EQ(ReadU32(b + 48), 0x11223344u);
    EXPECT_EQ(ReadU32(b + 52), 0x55667788u);
    EXPECT_EQ(ReadU32(b + 56), 9u);
    EXPECT_EQ(ReadU32(b + 60), 10u);
    EXPECT_EQ(ReadU32(b + 64), 11u);
    EXPECT_EQ(ReadU32(b + 68), 12u);

    // lastCarried at 64 and reserved68 at 68 lie beyond byte 60, so they come back only if the
    // parser takes the longer form from the version.
    const StreamHeader back = ParseStreamHeader(b);
    EXPECT_EQ(back.Size(), 72u);
    EXPECT_EQ(back.videoCodec, kVideoH264);
    EXPECT_EQ(back.lastCarried, 11u);
    EXPECT_EQ(back.reserved68, 12u);

    // Version 1 is 60 bytes: nothing is written behind them.
    h.version = 1;
    // Zeroed because h.firstCarried is still 10: a write past the 60 bytes would show as 10 at
    // offset 60.
    uint8_t v1[72] = {};
    EXPECT_EQ(SerializeStreamHeader(h, v1), 60u);
    EXPECT_EQ(ReadU32(v1 + 60), 0u);
}

TEST(StreamHeader, MagicComparisonStopsAtTheZeroByte)
{
    // The bytes behind the zero are deliberately not zero; they must not affect the match.
    uint8_t b[16] = {'K', 'E', 'S', 'T', 'R', 'A', 'V', 'O', 'N', 'I', 'D', 'E', 'X', 0, 0x7F, 0xFF};
    EXPECT_TRUE(MagicMatches(b));
    // All thirteen letters still match, so this fails only if the zero itself is compared.
    b[13] = ' ';
    EXPECT_FALSE(MagicMatches(b));
    b[13] = 0;
    b[0] = 'k';
    EXPECT_FALSE(MagicMatches(b));
}

TEST(FrameHeader, ShortFormParsesAndValidates)
{
    // ts 0x01020304, video 0x100, audio 0, key bit and sequence 3 in the word at 14.
    const auto b = Bytes({0, 0, 1, 0xB2, 4, 3, 2, 1, 0, 1, 0, 0, 0, 0, 0x20 | 0x80, 0x01});
    // Only the 16 header bytes are there, though they announce 256 bytes of video: parsing needs
    // the header alone, and checking that the payload fits is left to the caller.
    auto h = ParseFrameHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->form, FrameForm::Short);
    EXPECT_EQ(h->timestamp, 0x01020304u);
    EXPECT_EQ(h->videoLength, 0x100);
    // The word at 14 is 0x01A0: 3 << 7 gives 0x180 and the key bit adds 0x20, so the sequence
    // starts at bit 7 and shares the first byte with the key flag.
    EXPECT_EQ(h->Sequence(), 3u);
    EXPECT_EQ(h->KeyFlag(), 0x20u);
    EXPECT_TRUE(h->Valid());
    EXPECT_TRUE(h->IsKey());
    EXPECT_EQ(h->FrameSize(), 16 + 0x100);
    EXPECT_FALSE(ParseFrameHeader(std::span(b).first(15)));
}

TEST(FrameHeader, LongFormNeeds28BytesAndCarriesItsFields)
{
    const FrameHeader made = MakeLongHeader(5, 0xCAFE, 300, 20, true, 4, true);
    uint8_t b[28];
    ASSERT_EQ(SerializeFrameHeader(made, b), 28u);
    EXPECT_EQ(SyncAt(b), kLongSync);
    EXPECT_EQ(TimestampAt(b), 5u);
    EXPECT_EQ(ReadU32(b + 8), 0xCAFEu);
    EXPECT_EQ(ReadU32(b + 12), 0x21u);
    EXPECT_EQ(ReadU32(b + 16), 4u);
    EXPECT_EQ(ReadU32(b + 20), 300u);
    EXPECT_EQ(ReadU16(b + 24), 20u);
    // 27 bytes would be plenty for the short form; the long sync raises the minimum to 28.
    EXPECT_FALSE(ParseFrameHeader({b, 27}));
    auto h = ParseFrameHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->carried, 0xCAFEu);
    EXPECT_EQ(h->sequence, 4u);
    // The embedded header counts as body, not as frame header: 60 + 300 + 20 is 380, and the 28
    // header bytes make the frame 408.
    EXPECT_EQ(h->BodyLength(), 60 + 300 + 20);
    EXPECT_EQ(h->FrameSize(), 28 + 60 + 300 + 20);
}

TEST(FrameHeader, ValidityIsAPositiveLengthSum)
{
    struct Case {
        int32_t video;
        uint16_t audio;
        bool valid;
    };
    // The sum decides, not each length: -1 + 2 is 1 and valid, although the video length is
    // negative. The last case would wrap to a negative number in 32 bits and be refused.
    const Case cases[] = {{0, 0, false},          {1, 0, true},         {0, 1, true},
                          {-1, 1, false},         {-1, 2, true},        {INT32_MIN, 0xFFFF, false},
                          {INT32_MAX, 0xFFFF, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(MakeShortHeader(0, c.video, c.audio, false, 0).Valid(), c.valid)
            << c.video << "+" << c.audio;
        EXPECT_EQ(MakeLongHeader(0, 0, c.video, c.audio, false, 0, false).Valid(), c.valid);
    }
    EXPECT_EQ(MakeShortHeader(0, INT32_MAX, 0xFFFF, false, 0).LengthSum(),
              int64_t(INT32_MAX) + 0xFFFF); // no 32-bit overflow
}

// The short form written is the bytes the parse test reads.
TEST(FrameHeader, ShortFormWritesItsFieldsInPlace)
{
    uint8_t b[16];
    // The audio length is 7 here, where the parse test has 0, so that the field at offset 12
    // shows.
    ASSERT_EQ(SerializeFrameHeader(MakeShortHeader(0x01020304, 0x100, 7, true, 3), b), 16u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 16),
              Bytes({0, 0, 1, 0xB2, 4, 3, 2, 1, 0, 1, 0, 0, 7, 0, 0x20 | 0x80, 0x01}));
}

TEST(FrameDescriptor, FieldsSitAtTheirOffsets)
{
    FrameDescriptor d;
    d.kind = 2;
    d.timestamp = 0x11223344;
    d.carried = 0xCAFE;
    d.sequence = 9;
    d.keyFlag = 1;
    d.headerLength = 28;
    d.embeddedLength = 60;
    // Needs more than 16 bits, so a narrowed video length would be noticed.
    d.videoLength = 0x12345;
    d.audioLength = 80;
    uint8_t b[32];
    // A field the writer skipped would read as 0xEE bytes instead of passing by luck.
    std::memset(b, 0xEE, sizeof b);
    WriteDescriptor(d, b);
    EXPECT_EQ(ReadU32(b + 0), 2u);
    EXPECT_EQ(ReadU32(b + 4), 0x11223344u);
    EXPECT_EQ(ReadU32(b + 8), 0xCAFEu);
    EXPECT_EQ(ReadU32(b + 12), 9u);
    EXPECT_EQ(ReadU32(b + 16), 1u);
    EXPECT_EQ(ReadU16(b + 20), 28);
    EXPECT_EQ(ReadU16(b + 22), 60);
    EXPECT_EQ(ReadU32(b + 24), 0x12345u);
    EXPECT_EQ(ReadU32(b + 28), 80u);
}

TEST(FrameDescriptor, FilledFromEitherForm)
{
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    WriteDescriptor(DescribeFrame(MakeShortHeader(1000, 500, 0, true, 7)), out);
    FrameDescriptor d = ReadDescriptor(out);
    EXPECT_EQ(d.kind, 1u);
    EXPECT_EQ(d.timestamp, 1000u);
    // The short form has no carried value, so the descriptor gives 0.
    EXPECT_EQ(d.carried, 0u);
    EXPECT_EQ(d.sequence, 7u);
    // The flag is the header's own bit, not a normalised 1: 0x20 from the short form, 1 from the
    // long. Readers should test it against zero.
    EXPECT_EQ(d.keyFlag, 0x20u);
    EXPECT_EQ(d.headerLength, 16);
    EXPECT_EQ(d.embeddedLength, 0);
    EXPECT_EQ(d.videoLength, 500u);
    EXPECT_EQ(d.audioLength, 0u);
    // The offset counts from the start of the descriptor: 32 for itself, 16 for the header and 0
    // for an embedded one.
    EXPECT_EQ(d.PayloadOffset(), 48u);

    WriteDescriptor(DescribeFrame(MakeLongHeader(2000, 0xABCD, 0, 80, false, 9, true)), out);
    d = ReadDescriptor(out);
    EXPECT_EQ(d.kind, 2u);
    EXPECT_EQ(d.carried, 0xABCDu);
    EXPECT_EQ(d.sequence, 9u);
    EXPECT_EQ(d.keyFlag, 0u);
    EXPECT_EQ(d.headerLength, 28);
    EXPECT_EQ(d.embeddedLength, 60);
    EXPECT_EQ(d.audioLength, 80u);
    EXPECT_EQ(d.PayloadOffset(), 32u + 28 + 60);

    // Key flag of the long form is bit 0 of its flags.
    WriteDescriptor(DescribeFrame(MakeLongHeader(0, 0, 10, 0, true, 0, false)), out);
    EXPECT_EQ(ReadDescriptor(out).keyFlag, 1u);
}

} // namespace
} // namespace qelvano::format
