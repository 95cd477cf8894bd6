// Real interlaced content: ffmpeg's test patterns at 50 progressive frames a second (a
// moving window over a still, detailed background), cut into fields the way an
// interlaced camera takes them: the top field from one instant, the bottom field from
// the next. The library must equal the reference on it, and its frames must be clearly
// closer to the true pictures than plain line doubling (which loses the still detail)
// or weaving (which combs the moving window).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/deinterlace/harness.h"

namespace qelvano::deinterlace::test {
namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 40;
constexpr const char *kContent = "content/deinterlace/moving_window_320x240_50p.yuv";

struct Video {
    std::vector<uint8_t> bytes;
    static constexpr size_t kLuma = size_t{kWidth} * kHeight;
    static constexpr size_t kFrame = kLuma * 3 / 2;
    uint8_t Y(int frame, int row, int x) const { return bytes[frame * kFrame + row * kWidth + x]; }
    uint8_t U(int frame, int row, int x) const
    {
        return bytes[frame * kFrame + kLuma + row * (kWidth / 2) + x];
    }
};

double Psnr(double squaredError, size_t count)
{
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squaredError);
}

TEST(DeinterlaceContent, InterlacedTestPatternMatchesReferenceAndLooksRight)
{
    std::ifstream in(kContent, std::ios::binary);
    ASSERT_TRUE(in) << kContent;
    Video video{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    ASSERT_EQ(video.bytes.size(), Video::kFrame * kFrames);

    const Geometry g{kWidth, kHeight / 2, kWidth, kWidth / 2, kWidth, kWidth / 2};
    for (Form form : {Form::kExported, Form::kPlainC}) {
        SCOPED_TRACE(FormName(form));
        Harness h(g, form);
        double ours = 0, doubled = 0, woven = 0;
        size_t count = 0;
        for (int f = 0; f + 1 < kFrames; f += 2) {
            // Field parity p takes frame rows 2k + p of the frame of its instant; its
            // chroma takes the chroma rows of the same parity.
            auto field = [&](int frame, int parity) {
                return MakeField(
                    g, [&](int k, int x) { return video.Y(frame, 2 * k + parity, x); },
                    [&](int r, int x) { return video.U(frame, 2 * r + parity, x); });
            };
            Planes top = field(f, 0), bottom = field(f + 1, 1);
            h.FeedFrame(top, bottom);
            if (f < kFrames / 2)
                continue;  // judge the look once the still parts have had time to weave
            // Odd lines against the top field's instant.
            for (int row = 3; row < kHeight - 2; row += 2)
                for (int x = 2; x < kWidth - 2; ++x) {
                    const double truth = video.Y(f, row, x);
                    ours += std::pow(h.Y(row, x) - truth, 2);
                    doubled += std::pow(video.Y(f, row - 1, x) - truth, 2);
                    woven += std::pow(video.Y(f + 1, row, x) - truth, 2);
                    ++count;
                }
        }
        EXPECT_GT(Psnr(ours, count), Psnr(doubled, count) + 2.0);
        EXPECT_GT(Psnr(ours, count), Psnr(woven, count) + 2.0);
        std::printf("odd lines, PSNR: deinterlaced %.2f dB, line doubled %.2f dB, woven %.2f dB\n",
                    Psnr(ours, count), Psnr(doubled, count), Psnr(woven, count));
    }
}

} // namespace
} // namespace qelvano::deinterlace::test
