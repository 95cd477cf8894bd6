// The MPEG audio header test and frame lengths, by table and on every frame of the real
// streams (whose sizes ffprobe's parser reports).
#include <gtest/gtest.h>

#include "audio/mpeg_audio_header.h"
#include "tests/audio/mpeg_stream.h"

namespace qelvano::audio {
namespace {

enum Layer { I = 1, II = 2, III = 3 };

uint32_t Header(int version, Layer layer, uint32_t bitrateIndex, uint32_t samplingIndex,
                bool padding = false, bool crc = false)
{
    uint32_t h = 0xFFE00000 | 1u << 20;
    if (version == 1)
        h |= 1u << 19;
    h |= uint32_t(4 - layer) << 17;
    if (!crc)
        h |= 1u << 16;
    return h | bitrateIndex << 12 | samplingIndex << 10 | (padding ? 1u << 9 : 0);
}

TEST(MpegAudioHeader, FrameLengthsOfBothLayersAtAllRates)
{
    struct Case {
        int version;
        Layer layer;
        uint32_t bitrateIndex, samplingIndex;
        bool padding;
        int32_t rate, length;
    } cases[] = {
        // Layer III: 144000 x b / r for MPEG-1, 72000 x b / r for MPEG-2.
        {1, III, 9, 2, false, 32000, 576}, // 128 kbit/s
        {1, III, 14, 2, true, 32000, 1441}, // 320 kbit/s, padded
        {2, III, 8, 1, false, 24000, 192},  // 64 kbit/s
        {2, III, 4, 2, false, 16000, 144},  // 32 kbit/s
        {2, III, 1, 1, true, 24000, 25},    // 8 kbit/s, padded
        // Layer II: 1152 samples in both versions, its own MPEG-1 bitrate table.
        {1, II, 10, 2, false, 32000, 864},  // 192 kbit/s (layer III's index 10 is 160)
        {1, II, 14, 2, true, 32000, 1729},  // 384 kbit/s, padded
        {1, II, 2, 2, false, 32000, 216},   // 48 kbit/s (layer III's index 2 is 40)
        {2, II, 8, 1, false, 24000, 384},   // 64 kbit/s
        {2, II, 10, 1, false, 24000, 576},  // 96 kbit/s
        {2, II, 8, 2, true, 16000, 577},    // 64 kbit/s, padded
        {2, II, 14, 2, false, 16000, 1440}, // 160 kbit/s
    };
    for (const Case &c : cases) {
        const uint32_t h = Header(c.version, c.layer, c.bitrateIndex, c.samplingIndex, c.padding);
        SCOPED_TRACE(testing::Message() << std::hex << h);
        EXPECT_TRUE(MpegAudioHeaderValid(h, c.rate));
        EXPECT_EQ(MpegAudioFrameLength(h), c.length);
    }
}

TEST(MpegAudioHeader, LengthsMatchFfprobeOnRealStreams)
{
    const struct {
        const char *name;
        int32_t rate;
    } files[] = {{"mp2_16k.mp2", 16000}, {"mp2_24k.mp2", 24000}, {"mp2_32k.mp2", 32000},
                 {"mp3_16k.mp3", 16000}, {"mp3_24k.mp3", 24000}, {"mp3_32k.mp3", 32000}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const test::MpegStream s = test::ReadMpegStream(f.name);
        ASSERT_GT(s.frames.size(), 20u);
        for (std::span<const uint8_t> frame : s.frames) {
            const uint32_t h = ReadMpegAudioHeader(frame.data());
            ASSERT_TRUE(MpegAudioHeaderValid(h, f.rate));
            ASSERT_EQ(MpegAudioFrameLength(h), int32_t(frame.size()));
        }
    }
}

TEST(MpegAudioHeader, Validity)
{
    struct Case {
        uint32_t h;
        int32_t rate;
        bool valid;
        const char *what;
    } cases[] = {
        {Header(2, III, 8, 2), 16000, true, "MPEG-2 layer III at 16 kHz"},
        {Header(2, II, 8, 1), 24000, true, "MPEG-2 layer II at 24 kHz"},
        {Header(1, II, 8, 2), 32000, true, "MPEG-1 layer II at 32 kHz"},
        {Header(1, III, 8, 2, true, true), 32000, true, "with CRC and padding"},
        {Header(2, III, 8, 2), 24000, false, "16 kHz frame, 24 kHz decoder"},
        {Header(2, III, 8, 1), 16000, false, "24 kHz frame, 16 kHz decoder"},
        {Header(1, III, 8, 2), 16000, false, "32 kHz frame, 16 kHz decoder"},
        {Header(2, III, 8, 0), 24000, false, "22050 Hz frame, 24 kHz decoder"},
        {Header(1, III, 8, 0), 32000, false, "44100 Hz frame, 32 kHz decoder"},
        {Header(1, III, 8, 1), 32000, false, "48 kHz frame, 32 kHz decoder"},
        {Header(1, I, 8, 2), 32000, false, "MPEG-1 layer I"},
        {Header(1, I, 8, 2, false, true), 32000, false, "MPEG-1 layer I with CRC"},
        {Header(2, I, 8, 2), 16000, false, "MPEG-2 layer I"},
        {Header(2, III, 8, 2) & ~(3u << 17), 16000, false, "layer bits 00"},
        {Header(2, III, 0, 2), 16000, false, "free format"},
        {Header(2, III, 15, 2), 16000, false, "bitrate index 15"},
        {Header(2, III, 8, 3), 16000, false, "sampling index 3"},
        {Header(2, III, 8, 2) & ~(1u << 21), 16000, false, "broken sync"},
        {Header(2, III, 8, 2) & 0x00FFFFFF, 16000, false, "no sync"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MpegAudioHeaderValid(c.h, c.rate), c.valid) << c.what;
    // A length for any header, valid or not, without reading outside the tables.
    for (uint32_t top = 0; top < 0x10000; ++top)
        EXPECT_GE(MpegAudioFrameLength(top << 16 | 0xFFFF), 0);
}

} // namespace
} // namespace qelvano::audio
