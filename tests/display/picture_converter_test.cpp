// PictureConverter: planar 4:2:0 pictures into the surface formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "display/picture_converter.h"
#include "platform/ddraw_stretch.h"
#include "tests/display/colour_bars.h"

namespace qelvano::display {
namespace {

namespace dd = platform::ddraw;
using testing::ColourBars;

// Runs PictureConverter over six surface formats and checks the pixels from four sides: input
// layout, colour accuracy, odd sizes with tight buffers, and refused arguments. The shared table
// of outputs drives the first three; a small helper allocates the destination, converts a
// ColourBars picture into it and hands back the bytes. The colour checks read pixels back through
// the ddraw view and compare them with the floating-point BT.601 reference in colour_bars.h.
// Converters are reused from call to call within a test, so a result that depended on an earlier
// conversion could show up as a mismatch.
constexpr int kWidth = 64;
constexpr int kHeight = 38; // two strips of 16 rows and a part of one

struct Output {
    int32_t colourSpace;
    int bytesPerPixel; // 0: planar YV12
};
// The order matters: the colour bar test pairs entry i with entry i of its own pixel format table,
// so a new or moved row has to change in both.
constexpr Output kOutputs[] = {{kColourYV12, 0},   {kColourYUY2, 2},   {kColourRgb32, 4},
                               {kColourRgb24, 3},  {kColourRgb565, 2}, {kColourRgb555, 2}};

int32_t PitchOf(const Output &out)
{
    // The extra 32 bytes make the pitch differ from the row length, so code that steps by width
    // instead of pitch lands in the wrong place. RGB24 gives 64 * 3 + 32 = 224; YV12 gives 96 for
    // luma and half of that, 48, for chroma.
    return out.bytesPerPixel ? kWidth * out.bytesPerPixel + 32 : kWidth + 32;
}

std::vector<uint8_t> Convert(PictureConverter &converter, const ColourBars &bars,
                             const Output &out, int *result = nullptr)
{
    const int32_t pitch = PitchOf(out);
    // Twice pitch * kHeight is enough for every format: YV12 needs one and a half times that, the
    // packed ones only once. The 0xAA fill gives bytes that the converter leaves alone a known
    // value.
    std::vector<uint8_t> dest(size_t(pitch) * kHeight * 2, 0xAA);
    const int r = converter.Convert(bars.yPlane.data(), bars.uPlane.data(), bars.vPlane.data(),
                                    bars.yStride, bars.uvStride, bars.width, bars.height,
                                    dest.data(), pitch, out.colourSpace);
    if (result)
        *result = r;
    return dest;
}

TEST(PictureConverterTest, SeparatePlanesAndOneContiguousPictureGiveTheSamePixels)
{
    // Rows and columns that all differ, in planes with padded strides.
    ColourBars bars(kWidth, kHeight);
    uint32_t seed = 12345;
    // A fixed seed repeats the same picture on each run. The unsigned product wraps modulo 2^32,
    // and bits 16 to 23 become the sample.
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245 + 12345) >> 16); };
    // The stride padding is randomised too. The packed copy below has no padding, so reading past
    // the width of a row would make the two results differ.
    for (uint8_t &b : bars.yPlane) b = next();
    for (uint8_t &b : bars.uPlane) b = next();
    for (uint8_t &b : bars.vPlane) b = next();
    // The same picture as XviD lays it out: Y, then V, then U, rows `width` apart.
    std::vector<uint8_t> packed(size_t(kWidth) * kHeight * 3 / 2);
    uint8_t *y = packed.data();
    // For 64 x 38 the luma takes 2432 bytes, so V starts at 2432 and U, after 32 * 19 = 608 bytes,
    // at 3040.
    uint8_t *v = y + kWidth * kHeight;
    uint8_t *u = v + kWidth / 2 * kHeight / 2;
    for (int row = 0; row < kHeight; ++row)
        std::memcpy(y + row * kWidth, &bars.yPlane[size_t(row * bars.yStride)], kWidth);
    for (int row = 0; row < kHeight / 2; ++row) {
        std::memcpy(v + row * kWidth / 2, &bars.vPlane[size_t(row * bars.uvStride)], kWidth / 2);
        std::memcpy(u + row * kWidth / 2, &bars.uPlane[size_t(row * bars.uvStride)], kWidth / 2);
    }

    PictureConverter converter;
    for (const Output &out : kOutputs) {
        SCOPED_TRACE(out.colourSpace);
        // Starts at a non-zero value, so the assertion passes only on a status that the helper
        // stored.
        int result = -99;
        const std::vector<uint8_t> fromPlanes = Convert(converter, bars, out, &result);
        ASSERT_EQ(result, 0);
        const int32_t pitch = PitchOf(out);
        std::vector<uint8_t> fromPacked(size_t(pitch) * kHeight * 2, 0xAA);
        ASSERT_EQ(converter.Convert(y, u, v, kWidth, kWidth / 2, kWidth, kHeight,
                                    fromPacked.data(), pitch, out.colourSpace),
                  0);
        // Every sample inside the picture.
        const int rowBytes = out.bytesPerPixel ? kWidth * out.bytesPerPixel : kWidth;
        const int rows = out.bytesPerPixel ? kHeight : kHeight * 3 / 2;
        for (int row = 0; row < rows; ++row) {
            const int bytes = out.bytesPerPixel || row < kHeight ? rowBytes : rowBytes / 2;
            const size_t at = out.bytesPerPixel || row < kHeight
                                  ? size_t(row) * pitch
                                  : size_t(kHeight) * pitch + size_t(row - kHeight) * (pitch / 2);
            // Compares only the picture's bytes in a row, leaving out the pitch padding: 192 of
            // 224 for RGB24.
            ASSERT_EQ(0, std::memcmp(fromPlanes.data() + at, fromPacked.data() + at, size_t(bytes)))
                << "row " << row;
        }
    }
}

TEST(PictureConverterTest, ColourBarsComeOutAsBt601InEveryFormat)
{
    const ColourBars bars(kWidth, kHeight);
    const dd::PixelFormat formats[] = {
        {dd::kPixelFourcc, dd::kFourccYV12, 0, 0, 0, 0, 0},
        {dd::kPixelFourcc, dd::kFourccYUY2, 0, 0, 0, 0, 0},
        {dd::kPixelRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {dd::kPixelRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {dd::kPixelRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
        {dd::kPixelRgb, 0, 16, 0x7C00, 0x3E0, 0x1F, 0},
    };
    PictureConverter converter;
    for (size_t i = 0; i < std::size(kOutputs); ++i) {
        SCOPED_TRACE(kOutputs[i].colourSpace);
        std::vector<uint8_t> dest = Convert(converter, bars, kOutputs[i]);
        const dd::PixelView view{dest.data(), PitchOf(kOutputs[i]), kWidth, kHeight, formats[i]};
        // A 5-bit channel moves in steps of about 8 out of 255, so 16-bit formats need a margin of
        // one step and a little rounding. The fourcc entries have a bit count of 0 and take the
        // tight margin.
        const int tolerance = formats[i].rgbBitCount == 16 ? 9 : 3;
        for (int bar = 0; bar < 8; ++bar)
            for (int y : {0, kHeight - 1}) {
                // Bars are 8 pixels wide, so this reads columns 3, 11 and so on up to 59. Each
                // shares its chroma sample with a column of the same bar, which keeps neighbouring
                // colours out.
                const dd::Rgb got = dd::ReadPixel(view, bar * 8 + 3, y);
                const testing::Colour want = testing::ExpectedBar(bar);
                EXPECT_NEAR(got.r, want.r, tolerance) << "bar " << bar;
                EXPECT_NEAR(got.g, want.g, tolerance) << "bar " << bar;
                EXPECT_NEAR(got.b, want.b, tolerance) << "bar " << bar;
            }
    }
}

TEST(PictureConverterTest, AnySizeAndPitchStaysInsideItsBuffers)
{
    // Rows padded to whole blocks of 16 pixels and rows just wide enough; the buffers are
    // sized exactly, for AddressSanitizer to see any overrun.
    PictureConverter converter;
    for (const auto &[w, h] : {std::pair{63, 37}, std::pair{1, 1}, std::pair{17, 2},
                               std::pair{702, 6}, std::pair{64, 16}}) {
        // Chroma rounds up, so an odd last column or row has a sample of its own: 63 x 37 has 32 x
        // 19 chroma samples.
        const int yStride = w, uvStride = (w + 1) / 2;
        const std::vector<uint8_t> y(size_t(yStride) * h, 100);
        const std::vector<uint8_t> u(size_t(uvStride) * ((h + 1) / 2), 90);
        const std::vector<uint8_t> v(size_t(uvStride) * ((h + 1) / 2), 160);
        for (const Output &out : kOutputs) {
            const int bytes = std::max(out.bytesPerPixel, 1);
            // Rounded up to even so that half the YV12 pitch still holds a chroma row: width 63
            // gives 64 and 32, width 1 gives 2 and 1. RGB24 at width 63 goes from 189 to 190.
            const int32_t narrow = (w * bytes + 1) & ~1;
            for (const int32_t pitch : {PictureConverter::MinimumPitch(w, out.colourSpace), narrow}) {
                const size_t rows = size_t(h);
                std::vector<uint8_t> dest(size_t(pitch) * rows +
                                          (out.bytesPerPixel ? 0 : size_t(pitch) * rows));
                EXPECT_EQ(converter.Convert(y.data(), u.data(), v.data(), yStride, uvStride, w,
                                            h, dest.data(), pitch, out.colourSpace),
                          0)
                    << w << "x" << h << " pitch " << pitch << " in " << out.colourSpace;
                if (out.colourSpace == kColourRgb32) {
                    // Grey-blue everywhere, the last column and row included.
                    const dd::PixelView view{dest.data(), pitch, w, h,
                                             {dd::kPixelRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}};
                    const dd::Rgb corner = dd::ReadPixel(view, w - 1, h - 1);
                    // Works out to red 149, green 87 and blue 21.
                    const testing::Colour want = testing::ToRgb({100, 90, 160});
                    EXPECT_NEAR(corner.r, want.r, 3) << w << "x" << h << " pitch " << pitch;
                    EXPECT_NEAR(corner.b, want.b, 3) << w << "x" << h << " pitch " << pitch;
                }
                // With a height of 1, h / 2 - 1 would be -1 and wrap as size_t, so the 1 x 1
                // picture is left out.
                if (out.colourSpace == kColourYV12 && h >= 2) {
                    // The last chroma sample of the V and then the U plane, odd widths
                    // included.
                    const size_t row = size_t(h / 2 - 1) * size_t(pitch / 2) + size_t(w - 1) / 2;
                    // The output holds h / 2 chroma rows, rounded down, unlike the input. For 63 x
                    // 37 at pitch 64, V starts at 2368 and U at 2368 + 18 * 32 = 2944; the last
                    // sample is 575 bytes into each.
                    const size_t vPlane = size_t(h) * size_t(pitch);
                    const size_t uPlane = vPlane + size_t(h / 2) * size_t(pitch / 2);
                    EXPECT_EQ(dest[vPlane + row], 160) << w << "x" << h << " pitch " << pitch;
                    EXPECT_EQ(dest[uPlane + row], 90) << w << "x" << h << " pitch " << pitch;
                }
            }
        }
    }
}

TEST(PictureConverterTest, RefusesWhatItCannotConvert)
{
    const ColourBars bars(kWidth, kHeight);
    std::vector<uint8_t> dest(size_t(kWidth) * 4 * kHeight);
    PictureConverter converter;
    const uint8_t *y = bars.yPlane.data(), *u = bars.uPlane.data(), *v = bars.vPlane.data();
    struct Case {
        const char *name;
        const uint8_t *y, *u, *v;
        int32_t yStride, width, height, colourSpace;
    };
    // Each case changes one field of an otherwise valid RGB32 call, so a refusal can be put down
    // to that field. The chroma stride is derived from the luma stride in the call.
    const Case cases[] = {
        {"no Y plane", nullptr, u, v, bars.yStride, kWidth, kHeight, kColourRgb32},
        {"no U plane", y, nullptr, v, bars.yStride, kWidth, kHeight, kColourRgb32},
        {"stride below width", y, u, v, kWidth - 2, kWidth, kHeight, kColourRgb32},
        {"no picture surface", y, u, v, bars.yStride, kWidth, kHeight, kColourNone},
        {"unknown colour space", y, u, v, bars.yStride, kWidth, kHeight, 3},
        {"zero size", y, u, v, bars.yStride, 0, kHeight, kColourRgb32},
    };
    // Any negative status counts as a refusal; the exact code is not pinned. The destination and
    // its pitch stay valid throughout, so they cannot be the cause.
    for (const Case &c : cases)
        EXPECT_LT(converter.Convert(c.y, c.u, c.v, c.yStride, c.yStride / 2, c.width, c.height,
                                    dest.data(), kWidth * 4, c.colourSpace),
                  0)
            << c.name;
}

} // namespace
} // namespace qelvano::display
