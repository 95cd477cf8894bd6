// Recordings written by qelvano-mux, read back with format/'s FindFrame and
// ParseFrameHeader: every frame, its payload, timestamp, key flag, sequence number and
// embedded header; and the damage options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "format/find_frame.h"
#include "tests/tools/recording_walk.h"
#include "tests/tools/test_files.h"
#include "tools/mux/recording_writer.h"

namespace qelvano::mux {
namespace {

using format::FrameForm;
using testing::ReadBytes;
using testing::WalkRecording;

// Given both ends of both ranges, std::equal compares the lengths too, so a payload that is only
// the beginning of the expected one does not pass.
bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The fixture's recordings with the options make_content.sh gives qelvano-mux.
struct RecordingCase {
    const char *name;
    const char *video;
    const char *audio; // nullptr: no sound
    FrameForm form;
    uint32_t version;
    // Timestamp of the first frame in ms. The wrapped case starts 6000 ms below 2^32, so its
    // timestamps go back to 0 after six seconds.
    uint32_t start;
    // Picture numbers counted from the start of the recording, not of the stream.
    std::vector<size_t> embedded;
    // The mid-group case leaves out 10 pictures and starts at 400, which is 10 * 40 ms: its
    // timestamps are those the pictures would have in the whole stream.
    size_t firstPicture = 0; // of the stream
};

class ContentRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(ContentRecording, ReadsBackFrameByFrame)
{
    const RecordingCase &c = GetParam();
    const std::vector<uint8_t> file = ReadBytes(std::string("content/") + c.name + ".qvr");
    const std::vector<uint8_t> videoBytes = ReadBytes(std::string("content/es/") + c.video);
    const bool h264 = std::string(c.video).ends_with(".h264");
    const elementary::VideoStream video =
        h264 ? elementary::SplitH264Video(videoBytes) : elementary::SplitMpeg4Video(videoBytes);
    std::vector<uint8_t> audioBytes;
    elementary::AudioStream audio;
    if (c.audio) {
        audioBytes = ReadBytes(std::string("content/es/") + c.audio);
        audio = elementary::SplitMpegAudio(audioBytes);
    }
    ASSERT_GT(file.size(), 4096u);
    // Key flags and sequence numbers are worked out below as the picture number modulo 25, which
    // takes the stream to be made of groups of 25 pictures.
    ASSERT_EQ(video.pictures.size() % 25, 0u);

    const format::StreamHeader h = format::ParseStreamHeader(file);
    EXPECT_TRUE(h.MagicMatches());
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.videoCodec, h264 ? format::kVideoH264 : format::kVideoDivx);
    EXPECT_EQ(h.width, 320);
    EXPECT_EQ(h.height, 240);
    // In a recording without sound, this and the other sound fields of the header must all be 0.
    EXPECT_EQ(h.hasAudio, c.audio ? 1 : 0);
    EXPECT_EQ(h.audioCodec, c.audio ? format::kAudioMpeg : 0);
    EXPECT_EQ(h.sampleRate, c.audio ? uint32_t(audio.format.sampleRate) : 0u);
    EXPECT_EQ(h.channels, c.audio ? audio.format.channels : 0);
    EXPECT_EQ(h.audioBitRate, c.audio ? audio.format.bitRate : 0);

    const std::vector<testing::WalkedFrame> frames = WalkRecording(file);
    // Without sound the audio part adds 0. The mid-group case gives 100 - 10 + 0 = 90 frames.
    ASSERT_EQ(frames.size(), video.pictures.size() - c.firstPicture + audio.frames.size());
    EXPECT_EQ(h.frameCount, frames.size());
    EXPECT_EQ(h.firstTimestamp, frames.front().header.timestamp);
    EXPECT_EQ(h.lastTimestamp, frames.back().header.timestamp);
    EXPECT_EQ(frames.front().offset, h.Size());

    size_t picture = 0, sound = 0;
    // Kept as 64-bit time since the start and not as a timestamp: a timestamp falls back to 0 at
    // 2^32, and the order check below would then fail in the wrapped case.
    uint64_t lastTime = 0; // ms from the start
    for (size_t k = 0; k < frames.size(); ++k) {
        const testing::WalkedFrame &f = frames[k];
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(f.header.form, c.form);
        // The carried number is checked in the long form only. It counts pictures and sound frames
        // together, from 0.
        if (c.form == FrameForm::Long) {
            EXPECT_EQ(f.header.carried, k);
        }
        uint64_t time = 0;
        if (f.header.IsVideo()) {
            // `picture` counts in the recording and gives the time; `inStream` counts in the
            // source and gives payload, key flag and sequence number. In the mid-group case the
            // first frame has time 0 but sequence number 10, and the first key picture is picture
            // 15 of the recording.
            const size_t inStream = c.firstPicture + picture;
            ASSERT_LT(inStream, video.pictures.size());
            const elementary::Unit &u = video.pictures[inStream];
            EXPECT_TRUE(SameBytes(f.video, std::span(videoBytes).subspan(u.offset, u.size)));
            EXPECT_TRUE(f.audio.empty());
            time = picture * 40;
            EXPECT_EQ(f.header.IsKey(), inStream % 25 == 0);
            EXPECT_EQ(f.header.Sequence(), inStream % 25);
            const bool embeds = std::count(c.embedded.begin(), c.embedded.end(), picture) > 0;
            // Fatal on a mismatch, because the block below parses the embedded bytes and needs
            // them to be there.
            ASSERT_EQ(f.header.HasEmbeddedHeader(), embeds);
            if (embeds) {
                const format::StreamHeader e = format::ParseStreamHeader(f.embedded);
                EXPECT_TRUE(e.MagicMatches());
                // The embedded header is version 1 although the recording that holds it is version
                // 2.
                EXPECT_EQ(e.version, 1u);
                EXPECT_EQ(e.videoCodec, h.videoCodec);
                EXPECT_EQ(e.width, h.width);
                EXPECT_EQ(e.sampleRate, h.sampleRate);
            }
            ++picture;
        } else {
            ASSERT_LT(sound, audio.frames.size());
            const elementary::Unit &u = audio.frames[sound];
            EXPECT_TRUE(SameBytes(f.audio, std::span(audioBytes).subspan(u.offset, u.size)));
            EXPECT_FALSE(f.header.KeyFlag());
            EXPECT_FALSE(f.header.HasEmbeddedHeader());
            // 1152 samples a frame. Multiplying before the division keeps rounding from adding up
            // over the frames; at 16 kHz a frame lasts 72 ms, so sound frame 10 is at 720 ms.
            time = uint64_t(sound) * 1152 * 1000 / uint64_t(audio.format.sampleRate);
            ++sound;
        }
        // The cast wraps the sum at 2^32: with the start 4294961296, a frame 6000 ms in has
        // timestamp 0.
        EXPECT_EQ(f.header.timestamp, uint32_t(c.start + time));
        EXPECT_GE(time, lastTime); // interleaved by time
        lastTime = time;
    }

    // FindFrame from any frame finds the next video frame, and with keyOnly the next
    // key frame, stepping over the sound frames between.
    const std::span<const uint8_t> bytes(file);
    // The walk goes from the last frame to the first, so these hold the nearest video and key
    // frame at or after frame k. They stay empty until one has been met, and -1 is expected until
    // then.
    std::optional<size_t> nextVideo, nextKey;
    // The test comes before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // index never has to go below 0.
    for (size_t k = frames.size(); k-- > 0;) {
        if (frames[k].header.IsVideo())
            nextVideo = frames[k].offset;
        if (frames[k].header.IsKey())
            nextKey = frames[k].offset;
        const std::span<const uint8_t> rest = bytes.subspan(frames[k].offset);
        const ptrdiff_t v = format::FindFrame(rest, false);
        const ptrdiff_t key = format::FindFrame(rest, true);
        // FindFrame counts from the start of the span it is given, and a video frame finds itself
        // at 0. Sound frames after the last picture give -1.
        EXPECT_EQ(v, nextVideo ? ptrdiff_t(*nextVideo - frames[k].offset) : -1) << k;
        EXPECT_EQ(key, nextKey ? ptrdiff_t(*nextKey - frames[k].offset) : -1) << k;
    }
    // The search starts at the stream header here and must pass over it. As the first frame lies
    // right behind the header, this also demands that a recording with sound begins with a
    // picture, though both start at 0 ms.
    EXPECT_EQ(format::FindFrame(bytes, false), ptrdiff_t(h.Size()));
}

// In the order of RecordingCase; a row that leaves out the last value starts at picture 0 of its
// stream. The other names and numbers have to match the content files, which the test opens by
// name.
const std::vector<RecordingCase> kRecordings = {
    {"mpeg4_short_v1", "mpeg4_4s.m4v", nullptr, FrameForm::Short, 1, 0, {}},
    {"mpeg4_long_v2_mp2_24k", "mpeg4_4s.m4v", "mp2_24k_mono_4s.mp2", FrameForm::Long, 2, 0, {}},
    {"mpeg4_long_v1_mp2_32k_12s", "mpeg4_12s.m4v", "mp2_32k_stereo_12s.mp2", FrameForm::Long, 1, 0, {}},
    {"h264_short_v1", "h264_4s.h264", nullptr, FrameForm::Short, 1, 0, {}},
    {"h264_short_v1_midgop", "h264_4s.h264", nullptr, FrameForm::Short, 1, 400, {}, 10},
    {"h264_short_v1_mp2_16k", "h264_4s.h264", "mp2_16k_mono_4s.mp2", FrameForm::Short, 1, 0, {}},
    {"h264_short_v2_12s", "h264_12s_aud.h264", nullptr, FrameForm::Short, 2, 0, {}},
    {"h264_long_v2_embedded_12s", "h264_12s_aud.h264", "mp2_32k_stereo_12s.mp2", FrameForm::Long, 2,
     0, {0, 100, 200}},
    {"h264_short_v1_wrapped_12s", "h264_12s_aud.h264", nullptr, FrameForm::Short, 1, 4294961296u, {}},
};

// The recording's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Content, ContentRecording, ::testing::ValuesIn(kRecordings),
                         [](const auto &p) { return std::string(p.param.name); });

// In-memory recordings for the options: the 4-second MPEG-4 stream with 16 kHz sound.
class MuxOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        videoBytes_ = ReadBytes("content/es/mpeg4_4s.m4v");
        audioBytes_ = ReadBytes("content/es/mp2_16k_mono_4s.mp2");
        video_ = {videoBytes_, elementary::SplitMpeg4Video(videoBytes_), format::kVideoDivx};
        audio_ = {audioBytes_, elementary::SplitMpegAudio(audioBytes_)};
        // With the 56 sound frames this makes 156 frames, numbered 0 to 155. The tests below use
        // such numbers directly; a fatal failure here keeps them from running.
        ASSERT_EQ(video_.stream.pictures.size(), 100u);
        ASSERT_EQ(audio_.stream.frames.size(), 56u);
    }
    // The inputs stay the same from call to call, so a test can write once with default options
    // and lay any difference in a second recording to the options it set.
    Recording Write(const MuxOptions &o) { return WriteRecording(video_, &audio_, o); }

    std::vector<uint8_t> videoBytes_, audioBytes_;
    VideoInput video_;
    AudioInput audio_;
};

TEST_F(MuxOptionsTest, GarbageLiesBetweenFramesAndHoldsNoSync)
{
    const Recording clean = Write({});
    MuxOptions o;
    // Each entry is a frame number and a count of bytes to put after that frame. The two for frame
    // 3 add up to 705, and with the 64 after frame 10 the file grows by 769.
    o.garbage = {{3, 700}, {3, 5}, {10, 64}};
    const Recording dirty = Write(o);
    ASSERT_TRUE(dirty.error.empty()) << dirty.error;
    ASSERT_EQ(dirty.bytes.size(), clean.bytes.size() + 769);
    for (size_t k = 0; k < clean.frames.size(); ++k) {
        // Garbage follows its frame, so frames 3 and 10 are not moved by their own: 0 to 3 stay, 4
        // to 10 move by 705, and 11 onwards by 769.
        const size_t shift = k > 10 ? 769 : k > 3 ? 705 : 0;
        ASSERT_EQ(dirty.frames[k].offset, clean.frames[k].offset + shift) << k;
    }
    // Frame 3 ends where frame 4 began in the clean file; 705 garbage bytes follow.
    const size_t from = size_t(clean.frames[4].offset);
    const std::span<const uint8_t> garbage(dirty.bytes.data() + from, 705);
    // A start code prefix is 00 00 01, so bytes without any 0x01 cannot hold one.
    EXPECT_EQ(std::count(garbage.begin(), garbage.end(), uint8_t(0x01)), 0);
    // A search that starts in the garbage finds the frame after it.
    const std::span<const uint8_t> rest = std::span(dirty.bytes).subspan(from);
    const ptrdiff_t found = format::FindFrame(rest, false);
    // Frame 4 is the first after the garbage but may be sound, which FindFrame steps over; the
    // expected hit is the first video frame from there on.
    const size_t next = std::find_if(dirty.frames.begin() + 4, dirty.frames.end(),
                                     [](const FrameRecord &f) { return f.header.IsVideo(); }) -
                        dirty.frames.begin();
    EXPECT_EQ(found, ptrdiff_t(dirty.frames[next].offset - from));
    // Garbage is the same for the same seed and differs for another.
    EXPECT_EQ(Write(o).bytes, dirty.bytes);
    o.seed = 7;
    EXPECT_NE(Write(o).bytes, dirty.bytes);
}

TEST_F(MuxOptionsTest, FlipsChangeExactlyTheirBytes)
{
    const Recording clean = Write({});
    MuxOptions o;
    // Frame number, byte offset within the frame, and the bits to turn over. The last two entries
    // hit the same byte and both count: 0x80 and 0x01 together make 0x81.
    o.flips = {{0, 0, 0x01}, {5, 100, 0x80}, {5, 100, 0x01}};
    const Recording dirty = Write(o);
    ASSERT_TRUE(dirty.error.empty()) << dirty.error;
    ASSERT_EQ(dirty.bytes.size(), clean.bytes.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < clean.bytes.size(); ++i)
        if (clean.bytes[i] != dirty.bytes[i])
            changed.push_back(i);
    const size_t f0 = size_t(clean.frames[0].offset), f5 = size_t(clean.frames[5].offset);
    // Three flips but two changed places, given as positions in the file: frame offset plus offset
    // in the frame.
    ASSERT_EQ(changed, (std::vector<size_t>{f0, f5 + 100}));
    EXPECT_EQ(dirty.bytes[f0], clean.bytes[f0] ^ 0x01);
    EXPECT_EQ(dirty.bytes[f5 + 100], clean.bytes[f5 + 100] ^ 0x81);
    // The first sync is gone: the byte scan now stops at the first false sync inside
    // the key picture's payload (its user-data or group-of-VOP start code).
    const elementary::Unit &first = video_.stream.pictures[0];
    const ptrdiff_t falseSync =
        format::FindSync(std::span(videoBytes_).subspan(first.offset, first.size));
    ASSERT_GE(falseSync, 0);
    // The payload starts 16 bytes into the frame, behind the short frame header, so a position
    // found in the payload alone lies 16 further on here.
    EXPECT_EQ(format::FindSync(std::span(dirty.bytes).subspan(f0)), 16 + falseSync);
}

TEST_F(MuxOptionsTest, TruncationCutsTheLastFrameOnly)
{
    const Recording clean = Write({});
    MuxOptions o;
    o.truncateLast = 10;
    o.garbage = {{clean.frames.size() - 1, 50}}; // garbage after the last frame goes too
    const Recording cut = Write(o);
    ASSERT_TRUE(cut.error.empty()) << cut.error;
    // Ten bytes shorter than the clean file, not 40 longer: the 50 bytes of garbage are gone as
    // well.
    ASSERT_EQ(cut.bytes.size(), clean.bytes.size() - 10);
    // Only the length of the shortened file is compared, which the size check above has shown to
    // lie within the clean one.
    EXPECT_TRUE(std::equal(cut.bytes.begin(), cut.bytes.end(), clean.bytes.begin()));
    EXPECT_EQ(cut.header.frameCount, clean.header.frameCount); // the header as planned
    const size_t last = size_t(clean.frames.back().offset);
    // The span holds just the rest of the last frame, which is sound, so the search must run to
    // the end of the data and give up.
    EXPECT_EQ(format::FindFrame(std::span(cut.bytes).subspan(last), false), -1);
}

TEST_F(MuxOptionsTest, WrappedTimestampsAndFractionalRates)
{
    MuxOptions o;
    // 256 ms before the 32-bit timestamp wraps to 0.
    o.startTimestamp = 0xFFFFFF00;
    // 30000/1001 is about 29.97 pictures a second, or 33.37 ms each, so the times in whole ms have
    // to be rounded.
    o.rateNum = 30000;
    o.rateDen = 1001;
    const Recording r = Write(o);
    ASSERT_TRUE(r.error.empty());
    std::vector<uint32_t> pictures;
    // Sound frames are left out because their times follow the sample rate, not the picture rate.
    for (const FrameRecord &f : r.frames)
        if (f.header.IsVideo())
            pictures.push_back(f.header.timestamp);
    ASSERT_EQ(pictures.size(), 100u);
    // Each time comes from the picture number and is rounded down once, so the error stays below 1
    // ms. Picture 7: 7007000 / 30000 = 233; picture 8: 266, which is 256 to the wrap and 10 beyond
    // it.
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i], uint32_t(0xFFFFFF00u + i * 1001000 / 30000)) << i;
    EXPECT_EQ(pictures[7], 0xFFFFFF00u + 233);
    EXPECT_EQ(pictures[8], 10u); // 266 ms after the start, past the wrap
}

TEST_F(MuxOptionsTest, HeaderOverrides)
{
    MuxOptions o;
    o.version = 2;
    o.form = FrameForm::Long;
    // The sound is still handed to the writer; this changes what the header says, not which frames
    // are written.
    o.hasAudio = 0;
    o.audioCodec = 20;
    o.width = 704;
    o.height = 576;
    o.videoCodec = format::kVideoH264;
    const Recording r = Write(o);
    ASSERT_TRUE(r.error.empty());
    const format::StreamHeader h = format::ParseStreamHeader(r.bytes);
    EXPECT_EQ(h.hasAudio, 0);
    EXPECT_EQ(h.audioCodec, 20);
    EXPECT_EQ(h.sampleRate, 16000u); // the rest of the sound format stays
    EXPECT_EQ(h.width, 704);
    EXPECT_EQ(h.height, 576);
    EXPECT_EQ(h.videoCodec, format::kVideoH264);
    EXPECT_EQ(h.firstCarried, 0u);
    // Carried numbers start at 0 and count pictures and sound alike, so the last is one less than
    // the number of frames.
    EXPECT_EQ(h.lastCarried, uint32_t(r.frames.size() - 1));
    // The overrides touch the stream header alone: with a codec, size and sound flag that do not
    // fit the content, every frame is still found.
    EXPECT_EQ(WalkRecording(r.bytes).size(), r.frames.size());
}

// A cut leaves bytes off the end of one frame's payload and moves every later frame;
// a length override changes the header's video length field and no other byte.
TEST_F(MuxOptionsTest, CutsAndLengthsChangeOneFrame)
{
    const Recording clean = Write({});
    MuxOptions o;
    o.cuts = {{20, 100}};
    // Frame number and the value to store. Neither value can be a real payload length here; both
    // must reach the file as given, without being refused or limited.
    o.lengths = {{30, -5}, {40, 0x40000000}};
    const Recording dirty = Write(o);
    ASSERT_TRUE(dirty.error.empty()) << dirty.error;
    ASSERT_EQ(dirty.bytes.size(), clean.bytes.size() - 100);
    // Offsets in the clean file. From the cut on, the same byte lies 100 earlier in the other
    // file, hence the - 100 below.
    const size_t f20 = size_t(clean.frames[20].offset), f21 = size_t(clean.frames[21].offset);
    // This covers frame 20 up to the cut, its header included, and everything before it.
    EXPECT_TRUE(std::equal(dirty.bytes.begin(), dirty.bytes.begin() + f21 - 100, clean.bytes.begin()));
    EXPECT_EQ(dirty.frames[21].offset, clean.frames[21].offset - 100);
    EXPECT_EQ(format::ParseFrameHeader(std::span(dirty.bytes).subspan(f20))->videoLength,
              clean.frames[20].header.videoLength); // the header still says the whole frame
    // Holds positions in the clean file, so they can be compared with the clean frame offsets:
    // byte i of the changed file belongs to byte i + 100 there.
    std::vector<size_t> changed;
    for (size_t i = f21 - 100; i < dirty.bytes.size(); ++i)
        if (dirty.bytes[i] != clean.bytes[i + 100])
            changed.push_back(i + 100);
    const size_t f30 = size_t(clean.frames[30].offset), f40 = size_t(clean.frames[40].offset);
    // Without this the loop would pass with nothing to look at if the overrides had no effect.
    ASSERT_FALSE(changed.empty());
    // The video length takes up bytes 8 to 11 of the frame header.
    for (size_t i : changed)
        EXPECT_TRUE((i >= f30 + 8 && i < f30 + 12) || (i >= f40 + 8 && i < f40 + 12)) << i;
    EXPECT_EQ(format::ParseFrameHeader(std::span(dirty.bytes).subspan(f30 - 100))->videoLength, -5);
    EXPECT_EQ(format::ParseFrameHeader(std::span(dirty.bytes).subspan(f40 - 100))->videoLength, 0x40000000);
}

// Embedded headers that say another codec or size: written at their pictures, the
// stream's own header elsewhere.
TEST_F(MuxOptionsTest, EmbeddedHeadersWithOtherCodecOrSize)
{
    MuxOptions o;
    o.form = FrameForm::Long;
    o.embedAtPictures = {50};
    // The key is a picture number, and an entry is enough to get a header there: 25 and 75 need
    // not be in embedAtPictures. What an entry leaves unset comes from the stream, so the width at
    // 25 stays 320.
    o.embedOverrides[25].codec = format::kVideoH264;
    o.embedOverrides[75].width = 65535;
    o.embedOverrides[75].height = 0;
    const Recording r = Write(o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    std::vector<std::pair<size_t, format::StreamHeader>> embedded;
    // The embedded header lies right behind the long frame header, so it is parsed from that
    // offset in the file itself.
    for (const FrameRecord &f : r.frames)
        if (f.header.HasEmbeddedHeader())
            embedded.emplace_back(f.picture, format::ParseStreamHeader(std::span(r.bytes).subspan(
                                                 size_t(f.offset) + format::kLongHeaderSize)));
    ASSERT_EQ(embedded.size(), 3u);
    EXPECT_EQ(embedded[0].first, 25u);
    EXPECT_EQ(embedded[0].second.videoCodec, format::kVideoH264);
    EXPECT_EQ(embedded[0].second.secondCodec, format::kVideoH264);
    EXPECT_EQ(embedded[0].second.width, 320);
    EXPECT_EQ(embedded[1].first, 50u);
    // The override at picture 25 holds for that header alone; picture 50 announces the stream's
    // own codec again.
    EXPECT_EQ(embedded[1].second.videoCodec, format::kVideoDivx);
    EXPECT_EQ(embedded[2].first, 75u);
    EXPECT_EQ(embedded[2].second.videoCodec, format::kVideoDivx);
    // The largest 16-bit width and a height of 0 are written as given: sizes in the overrides are
    // not checked for sense.
    EXPECT_EQ(embedded[2].second.width, 65535);
    EXPECT_EQ(embedded[2].second.height, 0);
}

TEST_F(MuxOptionsTest, RefusesWhatItCannotWrite)
{
    struct Case {
        const char *what;
        MuxOptions options;
    };
    // Each case starts from the default options, which write without error, and changes what it
    // needs to be refused.
    std::vector<Case> cases(12);
    cases[0].what = "garbage after a frame that does not exist";
    // The frames are 0 to 155, so 156 is the first number without a frame.
    cases[0].options.garbage = {{156, 1}};
    cases[1].what = "a flip past the end of its frame";
    cases[1].options.flips = {{0, 1000000, 1}};
    cases[2].what = "a flip in a frame that does not exist";
    cases[2].options.flips = {{156, 0, 1}};
    cases[3].what = "a cut of the whole last frame";
    // 16 bytes of header and 288 of payload: all 304 bytes of the last frame.
    cases[3].options.truncateLast = 16 + 288;
    cases[4].what = "an embedded header in the short form";
    cases[4].options.embedAtPictures = {0};
    cases[5].what = "an embedded header at a picture that does not exist";
    // This case sets the long form, so that the missing picture is the reason for the refusal and
    // not the form.
    cases[5].options.form = FrameForm::Long;
    cases[5].options.embedAtPictures = {100};
    cases[6].what = "version 3";
    cases[6].options.version = 3;
    cases[7].what = "no frame rate";
    cases[7].options.rateNum = 0;
    cases[8].what = "a rate below 0";
    cases[8].options.rateDen = 0;
    cases[9].what = "a cut of more than a frame's payload";
    cases[9].options.cuts = {{0, 1000000}};
    cases[10].what = "a length of a frame that does not exist";
    cases[10].options.lengths = {{156, 1}};
    cases[11].what = "an embedded header with another size in the short form";
    cases[11].options.embedOverrides[25].width = 1;
    for (const Case &c : cases) {
        const Recording r = Write(c.options);
        EXPECT_FALSE(r.error.empty()) << c.what;
        EXPECT_TRUE(r.bytes.empty() || !r.error.empty()) << c.what;
    }
    // The last frame is a 288-byte sound frame: one byte less than all of it is allowed.
    MuxOptions o;
    // 303 of the 304 bytes go, which leaves one byte of the frame.
    o.truncateLast = 16 + 287;
    EXPECT_TRUE(Write(o).error.empty());
}

} // namespace
} // namespace qelvano::mux
