// Picture capture: the BMP file of the picture the worker holds, equal to the presented
// picture converted by the display's own BT.601 conversion, read back by ImageMagick;
// refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "display/picture_converter.h"
#include "engine/picture_capture.h"
#include "engine/video_decoder.h"
#include "format/bytes.h"
#include "tests/engine/engine_harness.h"
#include "tests/tools/test_files.h"
#include "tools/elementary/elementary.h"

namespace qelvano::engine::test {
namespace {

namespace fs = std::filesystem;

// The picture in `packed` (Y, U, V planes as wide as the picture) as 24-bit BGR rows,
// top row first, `width` x 3 bytes each, by the display's conversion.
std::vector<uint8_t> Bgr(const std::vector<uint8_t> &packed, int32_t width, int32_t height)
{
    const size_t luma = size_t(width) * height;
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    // The conversion takes the chroma stride as half the luma stride: pad the planes so.
    const int32_t yStride = cw * 2;
    std::vector<uint8_t> y(size_t(yStride) * height), u(size_t(cw) * ch), v(size_t(cw) * ch);
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(&y[size_t(r) * yStride], &packed[size_t(r) * width], width);
    std::memcpy(u.data(), &packed[luma], u.size());
    std::memcpy(v.data(), &packed[luma + u.size()], v.size());
    std::vector<uint8_t> out(size_t(width) * 3 * (height + 2));
    display::PictureConverter converter;
    EXPECT_EQ(converter.Convert(y.data(), u.data(), v.data(), yStride, cw, width, height, out.data(),
                                width * 3, display::kColourRgb24),
              0);
    out.resize(size_t(width) * 3 * height);
    return out;
}

// Checks the headers and the rows of a BMP file against `bgr` (top row first).
void ExpectBmp(const std::string &path, const std::vector<uint8_t> &bgr, int32_t width, int32_t height)
{
    const std::vector<uint8_t> file = qelvano::testing::ReadBytes(path);
    const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
    ASSERT_EQ(file.size(), 54 + size_t(row) * height);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(format::ReadU32(&file[2]), file.size()) << "the size field counts the row filler";
    EXPECT_EQ(format::ReadU32(&file[10]), 54u);
    EXPECT_EQ(format::ReadU32(&file[14]), 40u);
    EXPECT_EQ(format::ReadU32(&file[18]), uint32_t(width));
    EXPECT_EQ(format::ReadU32(&file[22]), uint32_t(height));
    EXPECT_EQ(format::ReadU16(&file[26]), 1);
    EXPECT_EQ(format::ReadU16(&file[28]), 24);
    EXPECT_EQ(format::ReadU32(&file[30]), 0u);
    EXPECT_EQ(format::ReadU32(&file[38]), 2834u);
    EXPECT_EQ(format::ReadU32(&file[42]), 2834u);
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *stored = &file[54 + size_t(height - 1 - r) * row]; // bottom row first
        ASSERT_EQ(std::memcmp(stored, &bgr[size_t(r) * width * 3], size_t(width) * 3), 0) << "row " << r;
        for (uint32_t i = uint32_t(width) * 3; i < row; ++i)
            ASSERT_EQ(stored[i], 0) << "filler of row " << r;
    }
}

// ImageMagick reads the file as a picture of the right size and the same pixels.
void ExpectImageMagickReads(const std::string &path, const std::vector<uint8_t> &bgr, int32_t width,
                            int32_t height)
{
    const std::string size = path + ".size";
    ASSERT_EQ(Run("identify -format '%w %h' '" + path + "' > '" + size + "'"), 0);
    std::ifstream in(size);
    int32_t w = 0, h = 0;
    in >> w >> h;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    const std::string rgb = path + ".rgb";
    ASSERT_EQ(Run("convert '" + path + "' -depth 8 rgb:'" + rgb + "'"), 0);
    const std::vector<uint8_t> pixels = qelvano::testing::ReadBytes(rgb);
    ASSERT_EQ(pixels.size(), bgr.size());
    for (size_t i = 0; i < pixels.size(); i += 3)
        ASSERT_TRUE(pixels[i] == bgr[i + 2] && pixels[i + 1] == bgr[i + 1] && pixels[i + 2] == bgr[i])
            << "pixel " << i / 3 << " as ImageMagick reads it";
}

TEST(EncodeBmp, RowsAreFilledToFourBytesForAnyWidth)
{
    for (const int32_t width : {320, 322, 321, 130}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int32_t height = 17;
        std::vector<uint8_t> packed;
        const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        for (int32_t i = 0; i < width * height; ++i)
            packed.push_back(uint8_t(16 + (i * 7) % 220));
        for (int32_t i = 0; i < 2 * cw * ch; ++i)
            packed.push_back(uint8_t(40 + (i * 13) % 180));
        // The same planes as the capture reads them (chroma stride half the luma stride).
        const int32_t yStride = cw * 2;
        std::vector<uint8_t> y(size_t(yStride) * height);
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(&y[size_t(r) * yStride], &packed[size_t(r) * width], width);
        const uint8_t *u = &packed[size_t(width) * height];
        const std::vector<uint8_t> file = EncodeBmp({y.data(), u, u + cw * ch, yStride, width, height});
        ASSERT_FALSE(file.empty());
        const std::string path = Scratch("encode") + "/w" + std::to_string(width) + ".bmp";
        ASSERT_TRUE(WriteFileReplacing(path.c_str(), file));
        const auto bgr = Bgr(packed, width, height);
        ExpectBmp(path, bgr, width, height);
        ExpectImageMagickReads(path, bgr, width, height);
    }
}

struct CaptureCase {
    const char *stream;
    uint32_t codec;
};

class CaptureTest : public ::testing::TestWithParam<CaptureCase> {};

// Played to its last picture and paused: the capture is that picture, the same on every
// call, and opens in ImageMagick.
TEST_P(CaptureTest, TheCaptureIsThePresentedPicture)
{
    const CaptureCase c = GetParam();
    std::string stream = c.stream;
    std::string name = stream;
    for (char &ch : name)
        if (!isalnum(uint8_t(ch)))
            ch = '_';
    const std::string dir = Scratch("capture_" + name);
    if (stream == "352x288") {
        stream = dir + "/mpeg4_352x288.m4v";
        ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=0.4 "
                      "-c:v mpeg4 -g 25 -bf 0 -f m4v '" + stream + "'"),
                  0);
    }
    const Clip clip = LoadClip(stream, c.codec, {.limit = 8});
    ASSERT_FALSE(clip.records.empty());
    Collector seen;
    auto engine = MakeEngine({.codec = c.codec, .width = clip.width, .height = clip.height, .collector = &seen});
    const std::string before = dir + "/before.bmp";
    EXPECT_EQ(engine->CapPic(before.c_str()), 0) << "nothing decoded yet";
    EXPECT_FALSE(fs::exists(before));
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    engine->SetPlayState(kPaused);
    const Seen last = seen.Pictures().back();

    const std::string first = dir + "/first.bmp", second = dir + "/second.bmp";
    ASSERT_EQ(engine->CapPic(first.c_str()), 1);
    ASSERT_EQ(engine->CapPic(second.c_str()), 1);
    EXPECT_EQ(qelvano::testing::ReadBytes(first), qelvano::testing::ReadBytes(second));
    const auto bgr = Bgr(last.planes, last.width, last.height);
    ExpectBmp(first, bgr, last.width, last.height);
    ExpectImageMagickReads(first, bgr, last.width, last.height);
    // An existing file is replaced whole.
    ASSERT_EQ(engine->CapPic(first.c_str()), 1);
    ExpectBmp(first, bgr, last.width, last.height);
}

INSTANTIATE_TEST_SUITE_P(Widths, CaptureTest,
                         ::testing::Values(CaptureCase{"h264_4s.h264", format::kVideoH264},
                                           CaptureCase{"352x288", format::kVideoDivx},
                                           CaptureCase{"mpeg4_d1_4s.m4v", format::kVideoDivx},
                                           CaptureCase{"mpeg4_202x150_1s.m4v", format::kVideoDivx},
                                           CaptureCase{"h264_interlaced_720x576_3s.h264", format::kVideoH264}),
                         [](const auto &test) {
                             std::string n = test.param.stream;
                             for (char &ch : n)
                                 if (!isalnum(uint8_t(ch)))
                                     ch = '_';
                             return n;
                         });

// A damaged H.264 picture replaces the one shown before inside the decoder, so the
// picture shown can no longer be captured: the capture is refused rather than read from
// planes libavcodec may have freed or reused.
TEST(CaptureH264, NothingIsCapturedAfterADamagedPicture)
{
    const std::vector<uint8_t> bytes = qelvano::testing::ReadBytes("content/es/h264_4s.h264");
    const elementary::VideoStream split = elementary::SplitH264Video(bytes);
    ASSERT_FALSE(split.pictures.empty());
    const elementary::Unit &key = split.pictures[0];
    ASSERT_TRUE(key.key);
    // The stream's first picture, then the same key frame with its second half cut off.
    const std::string dir = Scratch("capture_damaged");
    const std::string path = dir + "/damaged.h264";
    {
        std::ofstream out(path, std::ios::binary);
        const auto *unit = reinterpret_cast<const char *>(bytes.data() + key.offset);
        out.write(unit, std::streamsize(key.size));
        out.write(unit, std::streamsize(key.size / 2));
    }
    const Clip clip = LoadClip(path, format::kVideoH264);
    ASSERT_EQ(clip.records.size(), 2u);
    Collector seen;
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .collector = &seen});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    EXPECT_EQ(seen.Pictures().size(), 1u) << "the damaged picture is not shown";
    const std::string capture = dir + "/capture.bmp";
    EXPECT_EQ(engine->CapPic(capture.c_str()), 0);
    EXPECT_FALSE(fs::exists(capture));
}

// Paths that cannot take the file are refused at once, and a failed write leaves no file.
TEST(CapturePaths, RefusedPathsAndShortWritesLeaveNothingBehind)
{
    const Clip clip = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 3});
    Collector seen(false);
    auto engine = MakeEngine({.codec = format::kVideoH264, .width = clip.width, .height = clip.height,
                              .collector = &seen});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(PlayOut(*engine, clip));
    const std::string dir = Scratch("capture_paths");

    EXPECT_EQ(engine->CapPic((dir + "/no/such/dir/x.bmp").c_str()), 0);
    EXPECT_EQ(engine->CapPic(dir.c_str()), 0) << "a directory";
    EXPECT_EQ(engine->CapPic(""), 0);
    EXPECT_EQ(engine->CapPic(nullptr), 0);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(engine->CapPic(fifo.c_str()), 0) << "a FIFO without a reader is refused, not opened";

    // A write cut short by the file size limit.
    const std::string cut = dir + "/cut.bmp";
    {
        std::ofstream(cut) << "old";
    }
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = engine->CapPic(cut.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qelvano::testing::ReadBytes(cut), (std::vector<uint8_t>{'o', 'l', 'd'}))
        << "the file there before is left as it was";
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 2u) << "no temporary file is left (only the FIFO and the old file)";

    const std::string symlinkTarget = dir + "/target.bmp", link = dir + "/link.bmp";
    {
        std::ofstream(symlinkTarget) << "x";
    }
    fs::create_symlink(symlinkTarget, link);
    EXPECT_EQ(engine->CapPic(link.c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays, the file it names is replaced";
    EXPECT_GT(fs::file_size(symlinkTarget), 54u);
}

} // namespace
} // namespace qelvano::engine::test
