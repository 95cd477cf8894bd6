// Recordings of several video streams one after the other: the later streams begin at
// a key picture with an embedded header that announces their own codec and size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/recording_walk.h"
#include "tests/tools/test_files.h"
#include "tools/mux/recording_writer.h"

namespace qelvano::mux {
namespace {

using format::FrameForm;
using testing::ReadBytes;
using testing::WalkRecording;

// The bytes stay beside the video because the stream's units are offsets and sizes into them; the
// tests cut each expected payload out of `bytes`.
struct Input {
    std::vector<uint8_t> bytes;
    VideoInput video;
};

Input Load(const std::string &name)
{
    Input in;
    in.bytes = ReadBytes("content/es/" + name);
    const bool h264 = name.ends_with(".h264");
    // The file's extension picks both the splitter and the codec, so the two always agree. A name
    // that does not end in .h264 is split as MPEG-4.
    in.video = {in.bytes,
                h264 ? elementary::SplitH264Video(in.bytes) : elementary::SplitMpeg4Video(in.bytes),
                h264 ? format::kVideoH264 : format::kVideoDivx};
    // An EXPECT, since a function that returns a value cannot use ASSERT. The tests' picture
    // numbers rest on this count: with 100 pictures a stream, the second begins at picture 100.
    EXPECT_EQ(in.video.stream.pictures.size(), 100u) << name;
    return in;
}

struct ChangeCase {
    const char *recording;
    const char *second;
    uint32_t codec;
    // With the codec, what the embedded header at picture 100 must announce. The first stream is
    // the same in both cases and is no parameter.
    uint16_t width, height;
};

class StreamChange : public ::testing::TestWithParam<ChangeCase> {};

// The content recordings: 100 pictures of the 320x240 MPEG-4 stream, then 100 of the
// second stream, one embedded header at its first picture; timestamps and sequence
// numbers run on as for one stream.
TEST_P(StreamChange, ContentRecordingReadsBack)
{
    const ChangeCase &c = GetParam();
    const std::vector<uint8_t> file = ReadBytes(std::string("content/") + c.recording + ".qvr");
    const Input first = Load("mpeg4_4s.m4v");
    const Input second = Load(c.second);
    const format::StreamHeader h = format::ParseStreamHeader(file);
    // The recording's own header describes the first stream, whatever the second one is; the
    // case's values are expected in the embedded header alone.
    EXPECT_EQ(h.videoCodec, format::kVideoDivx);
    EXPECT_EQ(h.width, 320);
    EXPECT_EQ(h.height, 240);
    const std::vector<testing::WalkedFrame> frames = WalkRecording(file);
    ASSERT_EQ(frames.size(), 200u);
    EXPECT_EQ(h.frameCount, 200u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const testing::WalkedFrame &f = frames[i];
        // Picture 99 is the last of the first stream, 100 is picture 0 of the second and 137 its
        // picture 37.
        const Input &from = i < 100 ? first : second;
        const elementary::Unit &u = from.video.stream.pictures[i % 100];
        EXPECT_TRUE(std::ranges::equal(f.video, std::span(from.bytes).subspan(u.offset, u.size)));
        EXPECT_EQ(f.header.form, FrameForm::Long);
        // The count runs through the change at 40 ms a picture: picture 100 is at 4000 ms, not at
        // 0 again.
        EXPECT_EQ(f.header.timestamp, i * 40);
        // 100 is a multiple of 25, so the same rule holds on both sides of the change: picture 99
        // has sequence number 24, and picture 100 is a key picture with 0.
        EXPECT_EQ(f.header.IsKey(), i % 25 == 0);
        EXPECT_EQ(f.header.Sequence(), i % 25);
        ASSERT_EQ(f.header.HasEmbeddedHeader(), i == 100);
        if (i == 100) {
            const format::StreamHeader e = format::ParseStreamHeader(f.embedded);
            EXPECT_TRUE(e.MagicMatches());
            EXPECT_EQ(e.version, 1u);
            EXPECT_EQ(e.videoCodec, c.codec);
            EXPECT_EQ(e.secondCodec, c.codec);
            EXPECT_EQ(e.width, c.width);
            EXPECT_EQ(e.height, c.height);
            // The count is that of the whole recording, 200, not the 100 pictures of the stream
            // announced.
            EXPECT_EQ(e.frameCount, h.frameCount);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Content, StreamChange,
    ::testing::Values(ChangeCase{"mpeg4_size_change_long_v1", "mpeg4_d1_4s.m4v", format::kVideoDivx, 704, 576},
                      ChangeCase{"codec_change_long_v1", "h264_4s.h264", format::kVideoH264, 320, 240}),
    [](const auto &p) { return std::string(p.param.recording); });

// Embedded headers asked for by picture number announce the stream of their picture;
// the header overrides are the first stream's; a recording that begins in the second
// stream has its header and no change.
TEST(StreamChange, HeadersFollowTheirStream)
{
    const Input first = Load("mpeg4_4s.m4v");
    const Input second = Load("mpeg4_d1_4s.m4v");
    const VideoInput videos[] = {first.video, second.video};
    MuxOptions o;
    o.form = FrameForm::Long;
    // Picture 100 is not asked for, yet gets a header because the stream changes there.
    o.embedAtPictures = {0, 150};
    o.width = 352;
    o.height = 288;
    const Recording r = WriteRecording(videos, nullptr, o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    const std::vector<testing::WalkedFrame> frames = WalkRecording(r.bytes);
    ASSERT_EQ(frames.size(), 200u);
    EXPECT_EQ(format::ParseStreamHeader(r.bytes).width, 352);
    // Picture numbers with the width each header must have. The override turns 320 into 352 at
    // picture 0; at 100 and 150 the second stream keeps its own 704.
    const std::pair<size_t, uint16_t> embedded[] = {{0, 352}, {100, 704}, {150, 704}};
    size_t n = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].header.HasEmbeddedHeader())
            continue;
        // A fourth embedded header ends the test here, before the list is read past its end; too
        // few are caught by the count after the loop.
        ASSERT_LT(n, std::size(embedded));
        EXPECT_EQ(i, embedded[n].first);
        EXPECT_EQ(format::ParseStreamHeader(frames[i].embedded).width, embedded[n].second) << i;
        ++n;
    }
    EXPECT_EQ(n, std::size(embedded));

    MuxOptions late;
    late.form = FrameForm::Long;
    // The number counts through both streams, so 100 leaves out the whole first stream and starts
    // at the key picture of the second.
    late.firstPicture = 100;
    const Recording r2 = WriteRecording(videos, nullptr, late);
    ASSERT_TRUE(r2.error.empty()) << r2.error;
    EXPECT_EQ(format::ParseStreamHeader(r2.bytes).width, 704);
    for (const testing::WalkedFrame &f : WalkRecording(r2.bytes))
        EXPECT_FALSE(f.header.HasEmbeddedHeader());
}

TEST(StreamChange, RefusesWhatItCannotWrite)
{
    const Input first = Load("mpeg4_4s.m4v");
    Input second = Load("mpeg4_d1_4s.m4v");
    const VideoInput both[] = {first.video, second.video};
    // The same two streams are accepted at the end of this test with the long form, so the form
    // alone is the reason for this refusal.
    EXPECT_FALSE(WriteRecording(both, nullptr, {}).error.empty()) << "short form";
    EXPECT_FALSE(WriteRecording(std::span<const VideoInput>(), nullptr, {}).error.empty());

    VideoInput midGop = second.video;
    // Without its picture 0 the stream begins at its old picture 1, and its next key picture comes
    // only at the old 25.
    midGop.stream.pictures.erase(midGop.stream.pictures.begin());
    const VideoInput late[] = {first.video, midGop};
    MuxOptions o;
    o.form = FrameForm::Long;
    EXPECT_FALSE(WriteRecording(late, nullptr, o).error.empty()) << "no key picture";
    EXPECT_TRUE(WriteRecording(both, nullptr, o).error.empty());
}

} // namespace
} // namespace qelvano::mux
