/*
 * Turns a planar picture with halved chroma into the pixel layout of a locked display surface.
 * Convert checks its arguments first, then copies the three planes for YV12 or walks the rows in
 * pairs, since two luma rows share one chroma row, through the kernel chosen by colour space.
 * Special right-hand columns are written after the kernel, in each pair.
 */
#include "display/picture_converter.h"

#include <cstring>

#include "platform/bits.h"

namespace qelvano::display {

namespace {

using platform::AlignUp;

constexpr int kError = -1; // XviD's XVID_ERR_FAIL, which callers have always seen

// Bytes per pixel of an output colour space, 1 for the luma of YV12; 0 when unknown.
int32_t BytesPerPixel(int32_t colourSpace)
{
    switch (colourSpace) {
    case kColourYV12:
        return 1;
    case kColourYUY2:
    case kColourRgb555:
    case kColourRgb565:
        return 2;
    case kColourRgb24:
        return 3;
    case kColourRgb32:
        return 4;
    default:
        return 0;
    }
}

void CopyRows(const uint8_t *src, int64_t srcStride, uint8_t *dst, int64_t dstStride,
              int32_t bytes, int32_t rows)
{
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + r * dstStride, src + r * srcStride, size_t(bytes));
}

} // namespace

RowPairKernel PictureConverter::KernelFor(int32_t colourSpace) const
{
    switch (colourSpace) {
    case kColourRgb32:
        return kernels_->rgb32;
    case kColourRgb24:
        return kernels_->rgb24;
    case kColourRgb565:
        return kernels_->rgb565;
    case kColourRgb555:
        return kernels_->rgb555;
    default:
        // Only YUY2 gets here from Convert, which has already returned for YV12 and refused
        // unknown colour spaces.
        return kernels_->yuy2;
    }
}

int32_t PictureConverter::MinimumPitch(int32_t width, int32_t colourSpace)
{
    // A width of 350 in RGB24 gives 352 * 3 = 1056 bytes, more than the 1050 that Convert itself
    // insists on.
    return AlignUp(width, 16) * BytesPerPixel(colourSpace);
}

int PictureConverter::Convert(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                              int32_t yStride, int32_t uvStride, int32_t width, int32_t height,
                              uint8_t *dest, int32_t pitch, int32_t colourSpace) const
{
    const int32_t bytes = BytesPerPixel(colourSpace);
    if (!y || !u || !v || !dest || width <= 0 || height <= 0 || width > kMaxSize ||
        height > kMaxSize || yStride < width || uvStride < (width + 1) / 2 ||
        pitch < width * bytes || !bytes || (colourSpace == kColourYV12 && pitch % 2))
        return kError;

    if (colourSpace == kColourYV12) {
        const int64_t chromaPitch = pitch / 2;
        // V comes before U in YV12. With height 5 and pitch 16, V starts at byte 80 and, after two
        // rows of 8, U at 96; the chroma of an odd last row is not copied.
        uint8_t *vPlane = dest + int64_t(height) * pitch;
        uint8_t *uPlane = vPlane + int64_t(height / 2) * chromaPitch;
        CopyRows(y, yStride, dest, pitch, width, height);
        CopyRows(v, uvStride, vPlane, chromaPitch, (width + 1) / 2, height / 2);
        CopyRows(u, uvStride, uPlane, chromaPitch, (width + 1) / 2, height / 2);
        return 0;
    }

    const RowPairKernel kernel = KernelFor(colourSpace);
    // An odd YUY2 width ends on half a pixel pair: whole where the pitch has room.
    const bool yuy2Half = colourSpace == kColourYUY2 && width % 2 && pitch < 2 * (width + 1);
    const int32_t kernelWidth = yuy2Half ? width - 1 : width;
    // XviD converts the last two columns of its 16-pixel-aligned width with its 13-bit
    // formula; snapshots keep those pixels.
    const int32_t preciseFrom = colourSpace == kColourRgb24 ? AlignUp(width, 16) - 2 : width;
    for (int32_t top = 0; top < height; top += 2) {
        const bool pair = top + 1 < height;
        const uint8_t *y0 = y + int64_t(top) * yStride;
        uint8_t *d0 = dest + int64_t(top) * pitch;
        // An odd last row is paired with itself, so no luma row is read or written past the
        // picture.
        const RowPair rows{y0,
                           pair ? y0 + yStride : y0,
                           u + int64_t(top / 2) * uvStride,
                           v + int64_t(top / 2) * uvStride,
                           d0,
                           pair ? d0 + pitch : d0};
        if (kernelWidth > 0)
            kernel(rows, kernelWidth);
        if (preciseFrom < width) {
            const int32_t x = preciseFrom;
            Rgb24PreciseRowsC({rows.y0 + x, rows.y1 + x, rows.u + x / 2, rows.v + x / 2,
                               rows.d0 + 3 * x, rows.d1 + 3 * x},
                              width - x);
        }
        if (yuy2Half) {
            // For width 5 and pitch 10 the kernel did columns 0 to 3 and this writes bytes 8 and
            // 9; a full pair would run to byte 11, past the pitch.
            const int32_t x = width - 1;
            const int32_t c = x / 2;
            rows.d0[2 * x] = rows.y0[x], rows.d0[2 * x + 1] = rows.u[c];
            rows.d1[2 * x] = rows.y1[x], rows.d1[2 * x + 1] = rows.u[c];
        }
    }
    return 0;
}

} // namespace qelvano::display
