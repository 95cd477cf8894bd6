// The picture conversion against its references: every SIMD kernel against the C form
// on random pictures of awkward sizes and alignments, and the whole conversion against
// XviD's own (the arithmetic it keeps), byte for byte.
#include <gtest/gtest.h>

#include <xvid.h>

#include <cstring>
#include <random>
#include <vector>

#include "display/picture_converter.h"
#include "display/picture_kernels.h"
#include "display/xvid_global.h"

namespace qelvano::display {
namespace {

struct Format {
    const char *name;
    int32_t colourSpace;
    int bytes;
    RowPairKernel PictureKernels::*kernel;
};
constexpr Format kPacked[] = {
    {"rgb32", kColourRgb32, 4, &PictureKernels::rgb32},
    {"rgb24", kColourRgb24, 3, &PictureKernels::rgb24},
    {"rgb565", kColourRgb565, 2, &PictureKernels::rgb565},
    {"rgb555", kColourRgb555, 2, &PictureKernels::rgb555},
    {"yuy2", kColourYUY2, 2, &PictureKernels::yuy2},
};

// Samples that hit the formulas' limits: the ends of the range and the values where the
// sums leave 0..255 or saturate 16 bits.
uint8_t EdgeSample(std::mt19937 &rng)
{
    static constexpr uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 239, 240, 254, 255};
    return rng() % 2 ? kEdges[rng() % std::size(kEdges)] : uint8_t(rng());
}

TEST(PictureKernels, SimdFormsEqualTheCForm)
{
    const unsigned cpu = PictureCpuFlags();
    const PictureKernels c = MakePictureKernels(0);
    std::vector<std::pair<const char *, PictureKernels>> forms;
    if (cpu & kPictureCpuSse2)
        forms.push_back({"sse2", MakePictureKernels(kPictureCpuSse2)});
    if ((cpu & kPictureCpuSse2) && (cpu & kPictureCpuAvx2))
        forms.push_back({"avx2", MakePictureKernels(kPictureCpuSse2 | kPictureCpuAvx2)});
    if (forms.empty())
        GTEST_SKIP() << "no SIMD form on this CPU";

    std::mt19937 rng(2024);
    constexpr int kGuard = 64;
    for (int width : {1, 2, 3, 15, 16, 17, 31, 32, 33, 34, 35, 47, 63, 64, 65, 66, 97, 130, 703, 704, 1283}) {
        for (int misalign = 0; misalign < 4; ++misalign) {
            // Planes at odd addresses, each sample at or near a limit half of the time.
            const int chroma = (width + 1) / 2;
            std::vector<uint8_t> planes(size_t(2 * width + 2 * chroma + 4 * misalign + 8));
            for (uint8_t &b : planes)
                b = EdgeSample(rng);
            const uint8_t *y0 = planes.data() + misalign;
            const uint8_t *y1 = y0 + width + misalign;
            const uint8_t *u = y1 + width + misalign;
            const uint8_t *v = u + chroma + misalign;
            for (const Format &f : kPacked) {
                const size_t rowBytes = size_t(width + 1) * size_t(f.bytes);
                std::vector<uint8_t> want(2 * (rowBytes + kGuard) + 3, 0xAA);
                uint8_t *w0 = want.data() + 1 + misalign % 2;
                uint8_t *w1 = w0 + rowBytes + kGuard;
                (c.*f.kernel)({y0, y1, u, v, w0, w1}, width);
                for (const auto &[name, form] : forms) {
                    SCOPED_TRACE(::testing::Message() << f.name << " " << name << " width " << width
                                                      << " misaligned by " << misalign);
                    std::vector<uint8_t> got(want.size(), 0xAA);
                    const ptrdiff_t at = w0 - want.data();
                    (form.*f.kernel)({y0, y1, u, v, got.data() + at, got.data() + (w1 - want.data())},
                                     width);
                    // The pixels and every byte around them, which no form may touch.
                    ASSERT_EQ(got, want);
                    // A single row (the last of an odd height) is the first row's pixels.
                    std::vector<uint8_t> single(rowBytes + kGuard, 0xAA);
                    (form.*f.kernel)({y0, y0, u, v, single.data(), single.data()}, width);
                    ASSERT_EQ(0, std::memcmp(single.data(), w0, rowBytes + kGuard));
                }
            }
        }
    }
}

// XviD's conversion of the picture as the display used to hand it over: packed as Y, V,
// U with rows as wide as the width rounded up to 16 (the widths its fast forms take), the
// padding columns repeating the last one, into rows of the same rounded width.
std::vector<uint8_t> XvidConvert(const std::vector<uint8_t> &y, const std::vector<uint8_t> &u,
                                 const std::vector<uint8_t> &v, int width, int height,
                                 int32_t colourSpace, int bytes)
{
    const int wide = (width + 15) / 16 * 16, cw = (width + 1) / 2;
    const int rows = (height + 1) / 2 * 2; // XviD converts row pairs: the last row twice
    std::vector<uint8_t> packed(size_t(wide) * rows * 3 / 2);
    uint8_t *py = packed.data(), *pv = py + size_t(wide) * rows, *pu = pv + size_t(wide / 2) * (rows / 2);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < wide; ++x)
            py[size_t(r) * wide + size_t(x)] = y[size_t(std::min(r, height - 1)) * width + size_t(std::min(x, width - 1))];
    for (int r = 0; r < rows / 2; ++r)
        for (int x = 0; x < wide / 2; ++x) {
            const size_t from = size_t(r) * cw + size_t(std::min(x, cw - 1));
            pv[size_t(r) * (wide / 2) + size_t(x)] = v[from];
            pu[size_t(r) * (wide / 2) + size_t(x)] = u[from];
        }
    std::vector<uint8_t> out(size_t(wide) * bytes * rows);
    xvid_gbl_convert_t convert{};
    convert.version = XVID_VERSION;
    convert.input.csp = XVID_CSP_YV12;
    convert.input.plane[0] = packed.data();
    convert.input.stride[0] = wide;
    convert.output.csp = colourSpace;
    convert.output.plane[0] = out.data();
    convert.output.stride[0] = wide * bytes;
    convert.width = wide;
    convert.height = rows;
    EXPECT_EQ(xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr), 0);
    return out;
}

TEST(PictureKernels, ConversionIsXvidsToTheByte)
{
    ASSERT_TRUE(XvidGlobalInit());
    std::mt19937 rng(7);
    const PictureConverter converter;
    for (const auto &[width, height] : {std::pair{704, 576}, std::pair{64, 6}, std::pair{33, 5},
                                        std::pair{15, 3}, std::pair{46, 2}, std::pair{1, 1}}) {
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        std::vector<uint8_t> y(size_t(width) * height), u(size_t(cw) * ch), v(u.size());
        for (auto *plane : {&y, &u, &v})
            for (uint8_t &b : *plane)
                b = EdgeSample(rng);
        for (const Format &f : kPacked) {
            SCOPED_TRACE(::testing::Message() << f.name << " " << width << "x" << height);
            const std::vector<uint8_t> want = XvidConvert(y, u, v, width, height, f.colourSpace, f.bytes);
            const int wide = (width + 15) / 16 * 16;
            const int pitch = width * f.bytes + 5; // no whole blocks: rows of any length
            std::vector<uint8_t> got(size_t(pitch) * height);
            ASSERT_EQ(converter.Convert(y.data(), u.data(), v.data(), width, cw, width, height,
                                        got.data(), pitch, f.colourSpace),
                      0);
            for (int r = 0; r < height; ++r)
                ASSERT_EQ(0, std::memcmp(&got[size_t(r) * pitch], &want[size_t(r) * wide * f.bytes],
                                         size_t(width) * f.bytes))
                    << "row " << r;
        }
    }
}

} // namespace
} // namespace qelvano::display
