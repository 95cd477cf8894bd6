// The elementary-stream splitters against ffprobe's packet lists of real encoder
// output, and against small hand-built streams for the cases encoders rarely make.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/tools/test_files.h"
#include "tools/elementary/elementary.h"

namespace qelvano::elementary {
namespace {

using testing::ReadBytes;
using testing::ReadProbePackets;

// A file name as a test name: letters and digits kept, the rest made '_'.
std::string TestName(const char *file)
{
    // gtest takes letters, digits and '_' in a parameter's name and wants the names of a suite
    // distinct, so "mpeg4_4s.m4v" is listed as "mpeg4_4s_m4v". Two files that differ in
    // punctuation alone would collide here.
    std::string name = file;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// One encoder output under content/es; h264 picks SplitH264Video when true and SplitMpeg4Video
// when false.
struct VideoCase {
    const char *file;
    bool h264;
};

class SplitterMatchesProbe : public ::testing::TestWithParam<VideoCase> {};

TEST_P(SplitterMatchesProbe, PacketSizesAndKeyFlags)
{
    const std::string path = std::string("content/es/") + GetParam().file;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    // The expected packets lie beside the stream, as in content/es/mpeg4_4s.m4v.packets.csv. A new
    // stream needs such a list as well as its entry in the suite below.
    const std::vector<testing::ProbePacket> probe = ReadProbePackets(path + ".packets.csv");
    ASSERT_FALSE(probe.empty());

    const VideoStream s = GetParam().h264 ? SplitH264Video(bytes) : SplitMpeg4Video(bytes);
    ASSERT_TRUE(s.error.empty()) << s.error;
    EXPECT_EQ(s.size.width, 320);
    EXPECT_EQ(s.size.height, 240);
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(s.pictures.size(), probe.size());
    // Where the next picture has to start. The first must start at 0 and the others at the end of
    // the one before.
    size_t next = 0;
    for (size_t i = 0; i < probe.size(); ++i) {
        EXPECT_EQ(s.pictures[i].offset, next) << "picture " << i; // no byte lost or doubled
        EXPECT_EQ(s.pictures[i].size, probe[i].size) << "picture " << i;
        EXPECT_EQ(s.pictures[i].key, probe[i].key) << "picture " << i;
        // Checked apart from the probe's flag, so that a wrong packet list cannot hide a wrong
        // key: pictures 0, 25, 50 and so on are key. A stream with another key interval does not
        // fit this test.
        EXPECT_EQ(s.pictures[i].key, i % 25 == 0) << "picture " << i; // GOP 25
        next = s.pictures[i].offset + s.pictures[i].size;
    }
    // Together with the offset checks this shows that the pictures tile the file: no gap, no
    // overlap and no bytes left over at the end.
    EXPECT_EQ(next, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Content, SplitterMatchesProbe,
                         ::testing::Values(VideoCase{"mpeg4_4s.m4v", false},
                                           VideoCase{"mpeg4_12s.m4v", false},
                                           VideoCase{"h264_4s.h264", true},
                                           VideoCase{"h264_12s_aud.h264", true}),
                         [](const auto &p) { return TestName(p.param.file); });

struct AudioCase {
    const char *file;
    // version is 1 for MPEG-1 and 2 for MPEG-2, sampleRate is in Hz and bitRate in kbit/s.
    int version, sampleRate, channels, bitRate;
};

class AudioSplitterMatchesProbe : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioSplitterMatchesProbe, FramesAndFormat)
{
    const AudioCase &c = GetParam();
    const std::string path = std::string("content/es/") + c.file;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const std::vector<testing::ProbePacket> probe = ReadProbePackets(path + ".packets.csv");
    const AudioStream s = SplitMpegAudio(bytes);
    ASSERT_TRUE(s.error.empty()) << s.error;
    EXPECT_EQ(s.format.version, c.version);
    EXPECT_EQ(s.format.layer, 2);
    EXPECT_EQ(s.format.sampleRate, c.sampleRate);
    EXPECT_EQ(s.format.channels, c.channels);
    EXPECT_EQ(s.format.bitRate, c.bitRate);
    // Layer II holds 1152 samples a frame in both versions, which lasts 72 ms at 16000 Hz and 36
    // ms at 32000 Hz.
    EXPECT_EQ(s.format.samples, 1152);
    ASSERT_EQ(s.frames.size(), probe.size());
    for (size_t i = 0; i < probe.size(); ++i)
        EXPECT_EQ(s.frames[i].size, probe[i].size) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Content, AudioSplitterMatchesProbe,
                         ::testing::Values(AudioCase{"mp2_16k_mono_4s.mp2", 2, 16000, 1, 32},
                                           AudioCase{"mp2_24k_mono_4s.mp2", 2, 24000, 1, 48},
                                           AudioCase{"mp2_32k_stereo_12s.mp2", 1, 32000, 2, 128}),
                         [](const auto &p) { return TestName(p.param.file); });

// Joins the parts in order into one stream. The tests build their input from named pieces, so that
// expected offsets and sizes can be summed from the same pieces.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// H.264 NAL units with 4-byte start codes; slice headers begin with first_mb_in_slice
// (ue: a leading 1 bit is 0, 010 is 1).
const std::vector<uint8_t> kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB};
const std::vector<uint8_t> kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
const std::vector<uint8_t> kAud = {0, 0, 0, 1, 0x09, 0xF0};
// The slices mix three-byte and four-byte start codes, so the splitter has to find both and count
// their different lengths. After the NAL header 0x65, the byte 0x88 starts with a 1 bit, which
// makes this slice the first of its picture.
const std::vector<uint8_t> kIdrFirst = {0, 0, 1, 0x65, 0x88, 0x84, 0x21};
const std::vector<uint8_t> kIdrSecond = {0, 0, 1, 0x65, 0x48, 0x22, 0x11}; // first_mb 1
const std::vector<uint8_t> kSliceFirst = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
// 0x40 starts with the bits 010, so first_mb_in_slice is 1 and the slice continues the picture
// before it.
const std::vector<uint8_t> kSliceSecond = {0, 0, 1, 0x41, 0x40, 0x55};
const std::vector<uint8_t> kSei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};
const std::vector<uint8_t> kEndOfSequence = {0, 0, 0, 1, 0x0A};

TEST(H264Splitter, PicturesOfSeveralSlicesAndPrefixNals)
{
    // Without delimiters: SPS, PPS and SEI open a new unit, a second slice of the same
    // picture (first_mb_in_slice > 0) does not; end of sequence stays with its unit.
    const std::vector<uint8_t> bytes =
        Cat({kSps, kPps, kIdrFirst, kIdrSecond, kSei, kSliceFirst, kSliceSecond,
             kSliceFirst, kEndOfSequence, kSps, kPps, kIdrFirst});
    const VideoStream s = SplitH264Video(bytes);
    ASSERT_TRUE(s.error.empty());
    ASSERT_EQ(s.pictures.size(), 4u);
    // The sizes come to 31, 21, 12 and 24 bytes, so the units start at 0, 31, 52 and 64 and end at
    // 88, the length of the input.
    const size_t sizes[] = {
        kSps.size() + kPps.size() + kIdrFirst.size() + kIdrSecond.size(),
        kSei.size() + kSliceFirst.size() + kSliceSecond.size(),
        kSliceFirst.size() + kEndOfSequence.size(),
        kSps.size() + kPps.size() + kIdrFirst.size()};
    // The units built of IDR slices are key; the SEI in front of the second does not make it one.
    const bool keys[] = {true, false, false, true};
    size_t offset = 0;
    // Comparing with a running offset also settles who owns the extra zero of a four-byte start
    // code: it belongs to the unit it opens, not to the one before.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.pictures[i].offset, offset) << i;
        EXPECT_EQ(s.pictures[i].size, sizes[i]) << i;
        EXPECT_EQ(s.pictures[i].key, keys[i]) << i;
        offset += sizes[i];
    }
}

TEST(Splitters, BytesAfterTheLastPictureStayWithIt)
{
    // The closing SEI and SPS would open a new unit if a slice followed. As none does, they join
    // the second picture, which runs from byte 24 to the end at 48.
    const std::vector<uint8_t> h264 = Cat({kSps, kPps, kIdrFirst, kSliceFirst, kSei, kSps});
    const VideoStream h = SplitH264Video(h264);
    ASSERT_EQ(h.pictures.size(), 2u);
    EXPECT_EQ(h.pictures[1].offset + h.pictures[1].size, h264.size());

    // The same for MPEG-4: two VOPs of 6 bytes, then 10 bytes of headers with no VOP behind them.
    // The second picture therefore takes 16 of the 22 bytes.
    const std::vector<uint8_t> mpeg4 = {0, 0, 1, 0xB6, 0x10, 0x22, 0, 0, 1, 0xB6, 0x50,
                                        0x33, 0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB2, 0x55};
    const VideoStream m = SplitMpeg4Video(mpeg4);
    ASSERT_EQ(m.pictures.size(), 2u);
    EXPECT_EQ(m.pictures[1].offset, 6u);
    EXPECT_EQ(m.pictures[1].size, mpeg4.size() - 6);
}

TEST(H264Splitter, DelimitersDecide)
{
    // With access unit delimiters, an SPS in mid-unit does not cut it.
    const std::vector<uint8_t> bytes =
        Cat({kAud, kSps, kPps, kIdrFirst, kAud, kSliceFirst, kSps, kSliceSecond, kAud, kSliceFirst});
    // The second unit holds an SPS between its two slices. Without delimiters that SPS would end
    // the picture, as in the test of prefix NALs; here the cuts fall at the three delimiters, at
    // 0, 30 and 58.
    const VideoStream s = SplitH264Video(bytes);
    ASSERT_EQ(s.pictures.size(), 3u);
    EXPECT_EQ(s.pictures[0].size, kAud.size() + kSps.size() + kPps.size() + kIdrFirst.size());
    EXPECT_TRUE(s.pictures[0].key);
    EXPECT_EQ(s.pictures[1].size, kAud.size() + kSliceFirst.size() + kSps.size() + kSliceSecond.size());
    EXPECT_FALSE(s.pictures[1].key);
    EXPECT_EQ(s.pictures[2].offset + s.pictures[2].size, bytes.size());
}

TEST(H264Splitter, RefusesWhatHoldsNoSlice)
{
    // Four ways to hold no slice: no bytes, a start code with nothing behind it, parameter sets
    // and a delimiter alone, and bytes without a start code.
    for (const std::vector<uint8_t> &bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0, 1}, Cat({kSps, kPps, kAud}),
          std::vector<uint8_t>(1000, 0xAA)}) {
        const VideoStream s = SplitH264Video(bytes);
        // A refusal shows in both members: no pictures and a message in error. Callers can rely on
        // either.
        EXPECT_TRUE(s.pictures.empty());
        EXPECT_FALSE(s.error.empty());
    }
}

TEST(Mpeg4Splitter, HeadersGoWithTheNextVopAndTheEndCodeWithTheLast)
{
    const std::vector<uint8_t> vos = {0, 0, 1, 0xB0, 0x01};
    const std::vector<uint8_t> vol = {0, 0, 1, 0x20, 0x00};           // too short for a size
    const std::vector<uint8_t> iVop = {0, 0, 1, 0xB6, 0x10, 0x22};    // coding type 00
    const std::vector<uint8_t> pVop = {0, 0, 1, 0xB6, 0x50, 0x33, 0x44}; // coding type 01
    const std::vector<uint8_t> gov = {0, 0, 1, 0xB3, 0x00, 0x10};
    const std::vector<uint8_t> end = {0, 0, 1, 0xB1};
    // The units come to 18, 7 and 16 bytes. A header waits for the VOP after it, so the GOV opens
    // the third picture instead of closing the second, while the end code has no VOP to wait for
    // and stays with the last.
    const std::vector<uint8_t> bytes = Cat({{0xFF, 0xFF}, vos, vol, iVop, pVop, gov, iVop, end});
    const VideoStream s = SplitMpeg4Video(bytes);
    ASSERT_EQ(s.pictures.size(), 3u);
    EXPECT_EQ(s.pictures[0].offset, 0u); // leading bytes stay with the first picture
    EXPECT_EQ(s.pictures[0].size, 2 + vos.size() + vol.size() + iVop.size());
    EXPECT_TRUE(s.pictures[0].key);
    EXPECT_EQ(s.pictures[1].size, pVop.size());
    EXPECT_FALSE(s.pictures[1].key);
    EXPECT_EQ(s.pictures[2].size, gov.size() + iVop.size() + end.size());
    EXPECT_TRUE(s.pictures[2].key);
    EXPECT_EQ(s.size.width, 0); // the cut VOL says no size

    // Headers without a VOP are an error, just as an empty input is.
    EXPECT_FALSE(SplitMpeg4Video(Cat({vos, vol, gov})).error.empty());
    EXPECT_FALSE(SplitMpeg4Video({}).error.empty());
}

TEST(MpegAudioHeader, Fields)
{
    // The defaults let a refused header be written as its four bytes and false.
    struct Case {
        uint8_t b[4] = {};
        bool ok = false;
        int version = 0, layer = 0, bitRate = 0, sampleRate = 0, channels = 0, samples = 0;
        size_t size = 0;
    };
    const Case cases[] = {
        {{0xFF, 0xFD, 0x88, 0xC0}, true, 1, 2, 128, 32000, 1, 1152, 576}, // MPEG-1 L2 mono
        {{0xFF, 0xFD, 0x8A, 0x00}, true, 1, 2, 128, 32000, 2, 1152, 577}, // padded
        {{0xFF, 0xF5, 0x48, 0xC0}, true, 2, 2, 32, 16000, 1, 1152, 288},  // MPEG-2 L2
        {{0xFF, 0xF3, 0x48, 0xC0}, true, 2, 3, 32, 16000, 1, 576, 144},   // MPEG-2 L3
        {{0xFF, 0xFB, 0x90, 0x00}, true, 1, 3, 128, 44100, 2, 1152, 417}, // MPEG-1 L3
        {{0xFF, 0xE3, 0x48, 0xC0}, true, 25, 3, 32, 8000, 1, 576, 288},   // MPEG-2.5 L3
        {{0xFF, 0xFF, 0x80, 0x00}, true, 1, 1, 256, 44100, 2, 384, 276},  // MPEG-1 L1
        {{0xFF, 0xED, 0x84, 0xC0}, false},                                 // reserved version
        {{0xFF, 0xF9, 0x84, 0xC0}, false},                                 // reserved layer
        {{0xFF, 0xFD, 0x04, 0xC0}, false},                                 // free format
        {{0xFF, 0xFD, 0xF4, 0xC0}, false},                                 // bad bit rate
        {{0xFF, 0xFD, 0x8C, 0xC0}, false},                                 // reserved rate
        {{0xFE, 0xFD, 0x84, 0xC0}, false},                                 // no sync
    };
    for (const Case &c : cases) {
        MpegAudioHeader h;
        // The bytes are cast to int for the message, since a uint8_t would print as a character.
        ASSERT_EQ(ParseMpegAudioHeader(c.b, h), c.ok) << int(c.b[1]) << " " << int(c.b[2]);
        // After a refusal the fields of h are not looked at, so the test asks nothing of them.
        if (!c.ok)
            continue;
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.bitRate, c.bitRate);
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.samples, c.samples);
        EXPECT_EQ(h.frameSize, c.size);
    }
}

TEST(MpegAudioSplitter, SkipsJunkAndDropsACutLastFrame)
{
    // 288 bytes is the length that the header below gives (32 kbit/s at 16000 Hz). The 0x55 filler
    // holds no 0xFF that could pass for a sync.
    std::vector<uint8_t> frame(288, 0x55);
    frame[0] = 0xFF, frame[1] = 0xF5, frame[2] = 0x48, frame[3] = 0xC0;
    // A tag before the stream holds a stray FF F5 that is no frame (nothing follows it
    // at its length); junk between frames; the last frame is cut short.
    std::vector<uint8_t> tag = {'T', 'A', 'G', 0xFF, 0xF5, 0x48, 0xC0, 1, 2, 3};
    std::vector<uint8_t> cut(frame.begin(), frame.begin() + 100);
    // The frames start at 10, 298 and 589: the tag takes 10 bytes and the junk before the third
    // frame 3. The cut piece has a whole header but 100 of its 288 bytes, so it is not reported.
    const std::vector<uint8_t> bytes = Cat({tag, frame, frame, {1, 2, 3}, frame, cut});
    const AudioStream s = SplitMpegAudio(bytes);
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.frames[0].offset, tag.size());
    EXPECT_EQ(s.frames[1].offset, tag.size() + 288);
    EXPECT_EQ(s.frames[2].offset, tag.size() + 2 * 288 + 3);
    EXPECT_EQ(s.format.sampleRate, 16000);
    // On its own the tag is an error, so its stray header must not count as a frame.
    EXPECT_FALSE(SplitMpegAudio(tag).error.empty());
}

// Units lie inside the input, in order, without overlap.
void ExpectUnitsInside(const std::vector<Unit> &units, size_t size)
{
    // End of the unit before. Gaps are allowed, because the audio splitter skips junk between
    // frames; a step back or an empty unit is not.
    size_t end = 0;
    for (const Unit &u : units) {
        EXPECT_GE(u.offset, end);
        EXPECT_GT(u.size, 0u);
        EXPECT_LE(u.offset + u.size, size);
        end = u.offset + u.size;
    }
}

// Cut and scrambled streams: whatever the splitters make of them stays inside the
// input (the sanitizer build checks every read).
TEST(Splitters, CutAndScrambledInput)
{
    std::vector<uint8_t> noise(1 << 16);
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (uint8_t &b : noise) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
        // The shift binds before the mask, so bits 8 to 10 decide and about one byte in eight is
        // zeroed. The byte itself comes from bits 16 to 23.
        if ((state >> 8 & 7) == 0)
            b = 0; // zeros make start code prefixes likely
    }
    std::vector<std::vector<uint8_t>> inputs = {noise};
    for (const char *file : {"content/es/mpeg4_4s.m4v", "content/es/h264_4s.h264",
                             "content/es/mp2_16k_mono_4s.mp2"}) {
        const std::vector<uint8_t> bytes = ReadBytes(file);
        // The cuts and the flipped copy below take up to 8192 bytes from the start, so a shorter
        // file would be read past its end.
        ASSERT_GT(bytes.size(), 8192u) << file;
        // Lengths 1, 2, 4, 7, 11, 17 and so on: dense where the first headers lie, sparse later.
        // The + 1 is needed to leave 1, as 1 * 3 / 2 is 1 again.
        for (size_t cut = 1; cut < 8192; cut = cut * 3 / 2 + 1)
            inputs.emplace_back(bytes.begin(), bytes.begin() + cut);
        std::vector<uint8_t> flipped(bytes.begin(), bytes.begin() + 8192);
        // One bit is flipped in every 61st byte. As 61 is odd, i % 8 runs through 0, 5, 2, 7, 4,
        // 1, 6, 3, so all bit positions get hit.
        for (size_t i = 0; i < flipped.size(); i += 61)
            flipped[i] ^= uint8_t(1 << (i % 8));
        inputs.push_back(flipped);
    }
    // Each input goes through all three splitters, also those of another format. Errors and unit
    // counts are left open; the bounds are what must hold.
    for (const std::vector<uint8_t> &in : inputs) {
        ExpectUnitsInside(SplitMpeg4Video(in).pictures, in.size());
        ExpectUnitsInside(SplitH264Video(in).pictures, in.size());
        ExpectUnitsInside(SplitMpegAudio(in).frames, in.size());
    }
}

} // namespace
} // namespace qelvano::elementary
