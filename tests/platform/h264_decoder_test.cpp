// The H.264 decoder library on real x264 streams, frame by frame as the video worker
// feeds it: every picture equals ffmpeg's own decode of the same stream, byte for byte;
// interlaced frames come out as their two fields; size changes, delayed pictures and
// pixel formats are handled as the output record promises.
#include "tests/platform/h264_support.h"
#include "tests/support/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace qelvano::platform::test {
namespace {

using qelvano::testing::ReadTimes;

// Every picture of decoded, in order, against ffmpeg's decode of path.
void ExpectEqualsFfmpeg(const std::vector<Picture> &pictures, const std::string &path,
                        uint32_t width, uint32_t height)
{
    FfmpegDecode reference(path, width, height);
    std::vector<uint8_t> expected;
    size_t i = 0;
    for (; i < pictures.size(); ++i) {
        ASSERT_TRUE(reference.Next(expected))
            << "ffmpeg gives fewer pictures than " << pictures.size();
        ASSERT_EQ(Difference(pictures[i].planes, expected), "") << "picture " << i;
    }
    EXPECT_EQ(reference.Rest(), 0u)
        << "pictures that ffmpeg decodes and the library did not return";
    EXPECT_TRUE(reference.Succeeded());
}

void ExpectFrameGeometry(const Picture &p, uint32_t width, uint32_t height)
{
    EXPECT_EQ(p.kind, kH264Frame);
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_GE(p.yStride, width);
    EXPECT_GE(p.uvStride, ChromaSize(width));
    EXPECT_EQ(p.errorFlag, 0u);
}

struct ProgressiveCase {
    const char *stream;
    uint32_t width, height, pictures;
    uint32_t maxWidthMbs, maxHeightMbs;
};

void PrintTo(const ProgressiveCase &c, std::ostream *os)
{
    *os << c.stream << " limits " << c.maxWidthMbs << "x" << c.maxHeightMbs;
}

class ProgressiveStream : public ::testing::TestWithParam<ProgressiveCase>
{
};

TEST_P(ProgressiveStream, EveryPictureEqualsFfmpegsDecode)
{
    const ProgressiveCase &c = GetParam();
    const Stream stream = LoadStream(c.stream);
    ASSERT_EQ(stream.units.size(), c.pictures);
    auto decoder = MakeDecoder(c.maxWidthMbs, c.maxHeightMbs);
    ASSERT_NE(decoder, nullptr);

    Decoded decoded;
    DecodeUnits(decoder.get(), stream.units, decoded);
    EXPECT_EQ(decoded.failures, 0u);
    // No B-frames: each frame's data gives its own picture at once, and only that one.
    ASSERT_EQ(decoded.pictures.size(), c.pictures);
    for (size_t i = 0; i < decoded.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded.unitOf[i], i);
        ExpectFrameGeometry(decoded.pictures[i], c.width, c.height);
    }
    ExpectEqualsFfmpeg(decoded.pictures, "content/es/" + std::string(c.stream), c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ProgressiveStream,
    ::testing::Values(ProgressiveCase{"h264_4s.h264", 320, 240, 100, 0, 0},
                      ProgressiveCase{"h264_4s.h264", 320, 240, 100, 20, 15}, // limits met exactly
                      ProgressiveCase{"h264_12s_aud.h264", 320, 240, 300, 45, 36},
                      ProgressiveCase{"h264_1080p_2s.h264", 1920, 1080, 50, 0, 0}),
    [](const ::testing::TestParamInfo<ProgressiveCase> &param) {
        return std::string(param.param.stream)
                   .substr(0, std::string(param.param.stream).find('.')) +
               "_limit" + std::to_string(param.param.maxWidthMbs) + "x" +
               std::to_string(param.param.maxHeightMbs);
    });

TEST(InterlacedStream, EachFrameComesOutAsTopThenBottomFieldThatWeaveToFfmpegsFrame)
{
    const std::string path = "content/es/h264_interlaced_720x576_3s.h264";
    const Stream stream = LoadStream(path);
    ASSERT_EQ(stream.units.size(), 75u);
    ASSERT_EQ(stream.width, 720u);
    ASSERT_EQ(stream.height, 576u);
    auto decoder = MakeDecoder(45, 36); // the limits of a 720-wide stream, met exactly
    ASSERT_NE(decoder, nullptr);

    Decoded decoded;
    DecodeUnits(decoder.get(), stream.units, decoded);
    EXPECT_EQ(decoded.failures, 0u);
    ASSERT_EQ(decoded.pictures.size(), 2 * stream.units.size());

    FfmpegDecode reference(path, 720, 576);
    std::vector<uint8_t> expected;
    for (size_t f = 0; f < stream.units.size(); ++f) {
        SCOPED_TRACE(f);
        const Picture &top = decoded.pictures[2 * f], &bottom = decoded.pictures[2 * f + 1];
        EXPECT_EQ(decoded.unitOf[2 * f], f);
        EXPECT_EQ(decoded.unitOf[2 * f + 1], f);
        ASSERT_EQ(top.kind, kH264TopField);
        ASSERT_EQ(bottom.kind, kH264BottomField);
        for (const Picture *field : {&top, &bottom}) {
            EXPECT_EQ(field->width, 720u);
            EXPECT_EQ(field->height, 288u);
            EXPECT_EQ(field->errorFlag, 0u);
            EXPECT_EQ(field->yStride % 2, 0u);
            EXPECT_EQ(field->uvStride % 2, 0u);
            EXPECT_GE(field->yStride, 2 * 720u);
            EXPECT_GE(field->uvStride, 2 * 360u);
        }
        // Both fields are views of one frame: the bottom field starts one frame line
        // below the top field, and the strides step over the other field's lines.
        EXPECT_EQ(bottom.yStride, top.yStride);
        EXPECT_EQ(bottom.uvStride, top.uvStride);
        EXPECT_EQ(bottom.y, top.y + top.yStride / 2);
        EXPECT_EQ(bottom.u, top.u + top.uvStride / 2);
        EXPECT_EQ(bottom.v, top.v + top.uvStride / 2);

        ASSERT_TRUE(reference.Next(expected));
        ASSERT_EQ(Difference(Weave(top, bottom), expected), "");
    }
    EXPECT_EQ(reference.Rest(), 0u);
    EXPECT_TRUE(reference.Succeeded());
}

// Pictures the decoder holds back for reordering come out with later data, in display
// order, each with the timestamp given with its own frame's data; the end returns the
// ones still held, and then the instance decodes a stream anew.
TEST(DelayedPictures, BFramesComeOutInDisplayOrderWithTheirOwnTimesAndAtTheEnd)
{
    const std::string path = "content/es/h264_high_bf2.h264";
    const Stream stream = LoadStream(path);
    const std::vector<uint32_t> stamps = ReadTimes("content/es/h264_high_bf2.pts");
    const std::vector<uint32_t> display = ReadTimes("content/es/h264_high_bf2.frames");
    ASSERT_EQ(stream.units.size(), 75u);
    ASSERT_EQ(stamps.size(), 75u);
    ASSERT_EQ(display.size(), 75u);
    auto decoder = MakeDecoder();
    ASSERT_NE(decoder, nullptr);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Decoded decoded;
        DecodeUnits(decoder.get(), stream.units, decoded, stamps);
        const size_t held = 75 - decoded.pictures.size();
        EXPECT_GT(held, 0u);
        EXPECT_GT(decoded.unitOf.front(), 0u);
        DrainUnits(decoder.get(), stream.units.size(), decoded);
        EXPECT_EQ(decoded.failures, 0u);
        ASSERT_EQ(decoded.pictures.size(), 75u);
        for (size_t i = 0; i < decoded.pictures.size(); ++i) {
            ExpectFrameGeometry(decoded.pictures[i], 352, 288);
            EXPECT_EQ(decoded.pictures[i].timestamp, display[i]) << "picture " << i;
        }
        EXPECT_EQ(std::count(decoded.unitOf.begin(), decoded.unitOf.end(), 75u), ptrdiff_t(held));
        ExpectEqualsFfmpeg(decoded.pictures, path, 352, 288);
        // Nothing more is held.
        H264DecOutput output;
        EXPECT_EQ(Hi264DecFrame(decoder.get(), nullptr, 0, 0, &output, kH264End), kH264NoPicture);
    }
}

// A discard drops the pictures held back and the data not yet decoded: decoding goes on
// from a later key picture without a picture of the place before it.
TEST(DelayedPictures, ADiscardDropsWhatIsHeldBack)
{
    const std::string path = "content/es/h264_high_bf2.h264";
    const Stream stream = LoadStream(path);
    const std::vector<uint32_t> stamps = ReadTimes("content/es/h264_high_bf2.pts");
    ASSERT_EQ(stream.units.size(), 75u);
    ASSERT_EQ(stamps.size(), 75u);
    auto decoder = MakeDecoder();
    Decoded before;
    DecodeUnits(decoder.get(), std::span(stream.units).first(30), before, stamps);
    ASSERT_FALSE(before.pictures.empty());
    const Picture &last = before.pictures.back();
    H264DecOutput output;
    ASSERT_EQ(Hi264DecFrame(decoder.get(), nullptr, 0, 0, &output, kH264Discard), kH264NoPicture);
    // The picture returned last stays readable.
    EXPECT_EQ(Copy(H264DecOutput{last.y, last.u, last.v, last.width, last.height, last.yStride,
                                 last.uvStride, 0, {}, kH264Frame, 0})
                  .planes,
              last.planes);

    size_t key = 50; // the third IDR, at 2000 ms
    ASSERT_EQ(stamps[key], 2000u);
    Decoded after;
    DecodeUnits(decoder.get(), std::span(stream.units).subspan(key), after,
                std::span(stamps).subspan(key));
    DrainUnits(decoder.get(), stream.units.size() - key, after);
    EXPECT_EQ(after.failures, 0u);
    ASSERT_EQ(after.pictures.size(), 25u);
    for (size_t i = 0; i < after.pictures.size(); ++i)
        EXPECT_EQ(after.pictures[i].timestamp, 2000u + 40 * i) << "picture " << i;
    // Flags other than these, and flags with data, are refused.
    EXPECT_EQ(Hi264DecFrame(decoder.get(), nullptr, 0, 0, &output, 4), kH264Failure);
    EXPECT_EQ(Hi264DecFrame(decoder.get(), stream.units[0].data(),
                            uint32_t(stream.units[0].size()), 0, &output, kH264End),
              kH264Failure);
}

// A frame's data may hold several pictures (here two or three access units joined) or
// none (the parameter sets alone): every picture comes out, in order, exactly.
TEST(FrameData, SeveralPicturesOrNoneInOneFrame)
{
    for (const auto &[name, perFrame] :
         {std::pair{"h264_4s.h264", 2}, std::pair{"h264_12s_aud.h264", 3},
          std::pair{"h264_interlaced_720x576_3s.h264", 2}}) {
        SCOPED_TRACE(name);
        const Stream stream = LoadStream(name);
        const size_t fields = stream.height == 576 ? 2 : 1;
        std::vector<std::span<const uint8_t>> frames;
        for (size_t i = 0; i < stream.units.size(); i += perFrame) {
            const size_t last = std::min(i + perFrame, stream.units.size()) - 1;
            frames.emplace_back(stream.units[i].data(),
                                stream.units[last].data() + stream.units[last].size());
        }
        auto decoder = MakeDecoder();
        Decoded decoded;
        DecodeUnits(decoder.get(), frames, decoded);
        EXPECT_EQ(decoded.failures, 0u);
        ASSERT_EQ(decoded.pictures.size(), stream.units.size() * fields);
        for (size_t i = 0; i < decoded.pictures.size(); ++i)
            EXPECT_EQ(decoded.unitOf[i], i / fields / perFrame);
        if (fields == 1) {
            ExpectEqualsFfmpeg(decoded.pictures, "content/es/" + std::string(name), stream.width,
                               stream.height);
        } else {
            FfmpegDecode reference("content/es/" + std::string(name), stream.width, stream.height);
            std::vector<uint8_t> expected;
            for (size_t f = 0; f < stream.units.size(); ++f) {
                ASSERT_TRUE(reference.Next(expected));
                ASSERT_EQ(Difference(Weave(decoded.pictures[2 * f], decoded.pictures[2 * f + 1]),
                                     expected),
                          "")
                    << "frame " << f;
            }
        }
    }

    // The parameter sets and SEI of the first frame in a frame of their own: no picture
    // for it (libavcodec may call data without a slice a failure), then every picture.
    const Stream stream = LoadStream("h264_4s.h264");
    const auto first = stream.units[0];
    const size_t slice = KeySliceOffset(first);
    ASSERT_LT(slice, first.size());
    std::vector<std::span<const uint8_t>> frames = {first.first(slice), first.subspan(slice)};
    frames.insert(frames.end(), stream.units.begin() + 1, stream.units.end());
    auto decoder = MakeDecoder();
    Decoded decoded;
    DecodeUnits(decoder.get(), frames, decoded);
    EXPECT_LE(decoded.failures, 1u);
    ASSERT_EQ(decoded.pictures.size(), 100u);
    EXPECT_EQ(decoded.unitOf[0], 1u);
    ExpectEqualsFfmpeg(decoded.pictures, "content/es/h264_4s.h264", 320, 240);
}

// A new sequence parameter set of another size mid-stream: the output record reports
// the new size from its first picture on, and the pictures stay exact.
TEST(SizeChange, OutputFollowsTheStreamsSizeBothWays)
{
    const Stream small = LoadStream("h264_4s.h264"), large = LoadStream("h264_1080p_2s.h264"),
                 interlaced = LoadStream("h264_interlaced_720x576_3s.h264");
    auto decoder = MakeDecoder();
    ASSERT_NE(decoder, nullptr);
    Decoded first, second, third, fourth;
    DecodeUnits(decoder.get(), small.units, first);
    DecodeUnits(decoder.get(), large.units, second);
    DecodeUnits(decoder.get(), interlaced.units, third);
    DecodeUnits(decoder.get(), small.units, fourth);
    EXPECT_EQ(first.failures + second.failures + third.failures + fourth.failures, 0u);
    ASSERT_EQ(second.pictures.size(), 50u);
    ASSERT_EQ(third.pictures.size(), 150u);
    for (const Picture &p : second.pictures)
        ExpectFrameGeometry(p, 1920, 1080);
    for (const Picture &p : third.pictures)
        EXPECT_EQ(p.width * 10000 + p.height, 720u * 10000 + 288);
    ExpectEqualsFfmpeg(first.pictures, "content/es/h264_4s.h264", 320, 240);
    ExpectEqualsFfmpeg(second.pictures, "content/es/h264_1080p_2s.h264", 1920, 1080);
    ExpectEqualsFfmpeg(fourth.pictures, "content/es/h264_4s.h264", 320, 240);
}

// Full-range 4:2:0 is the same planes and monochrome comes out as 4:2:0 with neutral
// chroma, as ffmpeg gives them; 4:2:2, 4:4:4 and 10-bit pictures are refused, and an
// instance that refused them decodes 4:2:0 again when the stream returns to it.
TEST(PixelFormats, OnlyEightBit420IsReturned)
{
    const std::string dir = ScratchDir("formats");
    auto encode = [&](const std::string &format) {
        const std::string path = dir + "/" + format + ".h264";
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i "
                             "testsrc2=size=176x144:rate=25:duration=0.4 "
                             "-pix_fmt " +
                             format + " -c:v libx264 -preset veryfast -bf 0 -f h264 '" + path +
                             "'"),
                  0);
        return path;
    };
    for (const char *format : {"yuvj420p", "gray"}) {
        SCOPED_TRACE(format);
        const std::string path = encode(format);
        const Stream stream = LoadStream(path);
        auto decoder = MakeDecoder();
        Decoded decoded;
        DecodeUnits(decoder.get(), stream.units, decoded);
        ASSERT_EQ(decoded.pictures.size(), 10u);
        ExpectEqualsFfmpeg(decoded.pictures, path, 176, 144);
    }
    const Stream plain = LoadStream("h264_4s.h264");
    for (const char *format : {"yuv422p", "yuv444p", "yuv420p10le"}) {
        SCOPED_TRACE(format);
        const Stream stream = LoadStream(encode(format));
        auto decoder = MakeDecoder();
        Decoded decoded;
        DecodeUnits(decoder.get(), stream.units, decoded);
        EXPECT_TRUE(decoded.pictures.empty());
        EXPECT_EQ(decoded.failures, stream.units.size());
        Decoded after;
        DecodeUnits(decoder.get(), plain.units, after);
        EXPECT_EQ(after.pictures.size(), 100u);
        EXPECT_EQ(after.failures, 0u);
    }
}

} // namespace
} // namespace qelvano::platform::test
