// Real recordings through the whole engine path (queue, engine thread, decode worker,
// callback), against independent decodes of the same elementary streams.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/field_deinterlacer.h"
#include "platform/callback_scope.h"
#include "tests/engine/engine_harness.h"
#include "tests/platform/h264_support.h"

namespace qelvano::engine::test {
namespace {

// A bare file name is looked up under content/es by LoadClip. The window flag makes the same
// stream also go through the display path, on top of the callback.
struct DecodeCase {
    const char *stream;
    uint32_t codec;
    bool window;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Every picture arrives once, in order, with its frame's timestamp, the stream's size and
// strides that hold it, and equals ffmpeg's decode of the elementary stream.
TEST_P(DecodeTest, EveryPictureReachesTheCallbackAndEqualsAnIndependentDecode)
{
    const DecodeCase c = GetParam();
    // Declared ahead of the engine so that it is destroyed after it, since locals go in reverse
    // order. The collector below is placed before the engine for the same reason.
    VirtualScreen screen;
    const Clip clip = LoadClip(c.stream, c.codec);
    ASSERT_FALSE(clip.records.empty());
    Collector collector;
    // The hook runs on the thread that delivers the picture while the test thread reads the total,
    // hence the atomic.
    std::atomic<int> outsideScope{0};
    // Adds one for each picture delivered under a port other than 7, the port handed to MakeEngine
    // below. The two numbers must be changed together.
    collector.SetHook([&](const QELVANO_VideoFrameInfo &) { outsideScope += CallbackPort() != 7; });
    auto engine = MakeEngine({.codec = c.codec, .width = clip.width, .height = clip.height,
                              .window = c.window ? screen.Window() : 0, .collector = &collector, .port = 7});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    engine->StopDecoding();

    const std::vector<Seen> seen = collector.Pictures();
    EXPECT_EQ(outsideScope, 0) << "the callback runs inside its port's callback scope";
    EXPECT_EQ(CallbackPort(), -1);
    const auto reference = FfmpegPictures(clip.path, clip.width, clip.height);
    ASSERT_EQ(seen.size(), clip.records.size());
    ASSERT_EQ(reference.size(), clip.records.size());
    // Starts above the limit of 40 and only falls, so one poor picture decides the result however
    // good the others are. H.264 streams leave it untouched.
    double worst = 99;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(seen[i].timestamp, clip.timestamps[i]);
        EXPECT_EQ(seen[i].width, clip.width);
        EXPECT_EQ(seen[i].height, clip.height);
        EXPECT_GE(seen[i].yStride, clip.width);
        // Chroma planes are half as wide, rounded up: a picture 202 wide needs 101 bytes per
        // chroma row, one 321 wide needs 161.
        EXPECT_GE(seen[i].uvStride, (clip.width + 1) / 2);
        // H.264 decoding is defined to the exact sample, so two decoders must agree byte for byte.
        // MPEG-4 leaves room for rounding in the inverse transform, so there only closeness can be
        // asked.
        if (c.codec == format::kVideoH264)
            ASSERT_EQ(platform::test::Difference(seen[i].planes, reference[i]), "");
        else
            worst = std::min(worst, Psnr(seen[i].planes, reference[i]));
    }
    if (c.codec == format::kVideoDivx) {
        EXPECT_GE(worst, 40.0) << "against ffmpeg's mpeg4 decoder";
        // XviD's own planes: the chroma stride is half the luma stride.
        for (const Seen &s : seen)
            EXPECT_EQ(s.uvStride, s.yStride / 2);
    }
    if (c.window) {
        // Checks only that something was drawn; the number of blits is not tied to the number of
        // pictures.
        EXPECT_GT(screen.Displays().Blits().size(), 0u) << "pictures reach the window too";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTest,
    ::testing::Values(DecodeCase{"mpeg4_4s.m4v", format::kVideoDivx, false},
                      DecodeCase{"mpeg4_4s.m4v", format::kVideoDivx, true},
                      DecodeCase{"h264_4s.h264", format::kVideoH264, false},
                      DecodeCase{"h264_12s_aud.h264", format::kVideoH264, true},
                      DecodeCase{"h264_1080p_2s.h264", format::kVideoH264, false}),
    [](const auto &test) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so
        // mpeg4_4s.m4v becomes mpeg4_4s_m4v.
        std::string name = test.param.stream;
        for (char &ch : name)
            if (!isalnum(uint8_t(ch)))
                ch = '_';
        // The suffix keeps the two mpeg4_4s.m4v cases apart, as names within a suite must be
        // unique.
        return name + (test.param.window ? "_window" : "");
    });

// Interlaced H.264 narrower than the deinterlacer works on: every frame is shown woven,
// as ffmpeg decodes it.
TEST(DecodeInterlaced, NarrowFramesAreShownWoven)
{
    const std::string dir = Scratch("decode_narrow_interlaced");
    const std::string stream = dir + "/h264_interlaced_96x64.h264";
    // Without B-frames (-bf 0) the decode order is also the display order, so the pictures can be
    // compared with the records by index.
    ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=50:duration=0.4 "
                  "-vf tinterlace=interleave_top -c:v libx264 -preset veryfast -g 25 -bf 0 "
                  "-x264-params interlaced=1:threads=1 -f h264 '" + stream + "'"),
              0);
    const Clip clip = LoadClip(stream, format::kVideoH264);
    // 0.4 s at 50 frames per second gives 20 source frames, and tinterlace weaves each two into
    // one, which leaves 10.
    ASSERT_EQ(clip.records.size(), 10u);
    const auto reference = FfmpegPictures(stream, 96, 64);
    ASSERT_EQ(reference.size(), clip.records.size());

    Collector collector;
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = 96, .height = 64, .collector = &collector});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    const std::vector<Seen> seen = collector.Pictures();
    ASSERT_EQ(seen.size(), reference.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].width, 96);
        EXPECT_EQ(seen[i].height, 64);
        // Compared inside EXPECT_TRUE so that a mismatch reports the frame number and not a dump
        // of both 9216-byte vectors.
        EXPECT_TRUE(seen[i].planes == reference[i]) << "frame " << i;
    }
    engine->SetPlayState(kPaused);
    const std::string capture = dir + "/capture.bmp";
    EXPECT_EQ(engine->CapPic(capture.c_str()), 1) << "the woven frame is captured";
}

// Interlaced H.264: one full-height frame per field pair, equal to our deinterlacer's
// output on the library's own fields.
TEST(DecodeInterlaced, OneDeinterlacedFramePerFieldPair)
{
    const std::string stream = "h264_interlaced_720x576_3s.h264";
    const Clip clip = LoadClip(stream, format::kVideoH264);
    ASSERT_FALSE(clip.records.empty());

    // The reference: the library's fields through a deinterlacer of our own.
    platform::test::Stream units = platform::test::LoadStream(stream);
    auto decoder = platform::test::MakeDecoder();
    std::vector<std::vector<uint8_t>> expected;
    {
        FieldDeinterlacer reference;
        for (const auto &unit : units.units) {
            platform::H264DecOutput out;
            int32_t rc = platform::Hi264DecFrame(decoder.get(), unit.data(), uint32_t(unit.size()), 0, &out, 0);
            // One unit can yield several pictures: the first call passes the data, and the calls
            // with a null unit fetch what is left until the result is no longer a picture.
            for (; rc == platform::kH264Picture; rc = platform::Hi264DecFrame(decoder.get(), nullptr, 0, 0, &out, 0)) {
                ASSERT_NE(out.pictureKind, platform::kH264Frame) << "the stream is coded as fields";
                // The library reports the size of a single field, so the height is doubled: 288
                // lines become a 576-line frame.
                ASSERT_TRUE(reference.Prepare(int32_t(out.width), int32_t(out.height) * 2,
                                              int32_t(out.yStride), int32_t(out.uvStride)));
                ASSERT_TRUE(reference.Field(out.y, out.u, out.v, out.pictureKind));
                // A frame counts as finished only at the bottom field, so a top field followed by
                // a bottom field adds one entry, not two.
                if (out.pictureKind == platform::kH264BottomField) {
                    // The deinterlacer's planes are described with strides equal to their widths:
                    // 720 for luma, 360 for chroma.
                    QELVANO_VideoFrameInfo info{0, reference.Y(), reference.U(), reference.V(),
                                                reference.Width(), reference.Width() / 2,
                                                reference.Width(), reference.Height()};
                    // Pack copies the pixels, which is needed because the same deinterlacer goes
                    // on to take the next pair.
                    expected.push_back(Pack(info));
                }
            }
        }
    }
    // A record carries both fields of a frame, so the counts must match before frames and
    // timestamps are paired by index.
    ASSERT_EQ(expected.size(), clip.records.size());

    Collector collector;
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = 720, .height = 576,
                              .collector = &collector});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    const std::vector<Seen> seen = collector.Pictures();
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(seen[i].timestamp, clip.timestamps[i]);
        EXPECT_EQ(seen[i].width, 720);
        EXPECT_EQ(seen[i].height, 576);
        EXPECT_EQ(seen[i].yStride, 720);
        EXPECT_EQ(seen[i].uvStride, 360);
        ASSERT_EQ(platform::test::Difference(seen[i].planes, expected[i]), "");
    }
    int32_t w = 0, h = 0;
    // The size reported is that of the whole frame, 576 lines, not the 288 of the fields the
    // decoder hands out.
    EXPECT_EQ(engine->GetVideoSize(&w, &h), 0);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
}

} // namespace
} // namespace qelvano::engine::test
