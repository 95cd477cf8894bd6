#include "display/picture_converter.h"

#include <xvid.h>

#include <algorithm>
#include <cstring>

#include "display/xvid_global.h"

namespace qelvano::display {

namespace {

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

int32_t AlignUp(int32_t value, int32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

int32_t PictureConverter::MinimumPitch(int32_t width, int32_t colourSpace)
{
    return AlignUp(width, kWidthAlignment) * BytesPerPixel(colourSpace);
}

int PictureConverter::Convert(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                              int32_t yStride, int32_t uvStride, int32_t width, int32_t height,
                              uint8_t *dest, int32_t pitch, int32_t colourSpace)
{
    const int32_t bytes = BytesPerPixel(colourSpace);
    if (!y || !u || !v || !dest || width <= 0 || height <= 0 || width > kMaxSize ||
        height > kMaxSize || yStride < width || uvStride < (width + 1) / 2 || pitch <= 0 ||
        !bytes || (colourSpace == kColourYV12 && pitch % 2))
        return XVID_ERR_FAIL;
    // The global initialisation installs the conversion functions for this CPU.
    if (!XvidGlobalInit())
        return XVID_ERR_FAIL;

    if (pitch >= MinimumPitch(width, colourSpace))
        return ConvertInto(y, u, v, yStride, uvStride, width, height, dest, pitch, colourSpace);

    // Rows too narrow for XviD's whole blocks: convert aside, then copy what is visible.
    const int32_t widePitch = MinimumPitch(width, colourSpace);
    const size_t rows = size_t(height) + 2;
    wide_.resize(colourSpace == kColourYV12 ? size_t(widePitch) * rows * 2
                                            : size_t(widePitch) * rows);
    const int result =
        ConvertInto(y, u, v, yStride, uvStride, width, height, wide_.data(), widePitch, colourSpace);
    if (result != 0)
        return result;
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(dest + int64_t(row) * pitch, wide_.data() + size_t(row) * widePitch,
                    size_t(width) * size_t(bytes));
    if (colourSpace == kColourYV12) {
        // V, then U, each height / 2 rows of half the pitch.
        for (int plane = 0; plane < 2; ++plane)
            for (int32_t row = 0; row < height / 2; ++row)
                std::memcpy(dest + int64_t(height) * pitch + int64_t(plane) * (height / 2) * (pitch / 2) +
                                int64_t(row) * (pitch / 2),
                            wide_.data() + size_t(height) * widePitch +
                                size_t(plane) * (height / 2) * (widePitch / 2) +
                                size_t(row) * (widePitch / 2),
                            size_t((width + 1) / 2));
    }
    return 0;
}

int PictureConverter::ConvertInto(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                  int32_t yStride, int32_t uvStride, int32_t width,
                                  int32_t height, uint8_t *dest, int32_t pitch,
                                  int32_t colourSpace)
{
    // XviD takes one picture laid out as Y, V, U, with rows exactly `width` bytes apart
    // (chroma width / 2): it ignores the input stride. Its fast paths only hold for widths
    // that are multiples of 16 (others read and write out of bounds), so it is given the
    // width rounded up to 16; the columns past `width` are padding on both sides.
    const int32_t xvidWidth = AlignUp(width, kWidthAlignment);
    const bool contiguous = width == xvidWidth && yStride == width && height % 2 == 0 &&
                            uvStride == width / 2 && v == y + int64_t(width) * height &&
                            u == v + int64_t(width / 2) * (height / 2);
    if (contiguous)
        return ConvertStrip(y, xvidWidth, height, dest, pitch, colourSpace, height, 0);

    // Other pictures are packed and converted a strip of rows at a time, so that the
    // packed rows are still in the cache when XviD reads them.
    const int32_t chromaWidth = (width + 1) / 2;
    const int32_t chromaStride = xvidWidth / 2;
    const size_t lumaBytes = size_t(xvidWidth) * kStripRows;
    const size_t chromaBytes = size_t(chromaStride) * (kStripRows / 2);
    if (packed_.size() < lumaBytes + 2 * chromaBytes)
        packed_.assign(lumaBytes + 2 * chromaBytes, 0);
    uint8_t *py = packed_.data();
    // XviD converts rows in pairs: an odd last row is done on its own below.
    const int32_t evenHeight = height & ~1;
    for (int32_t top = 0; top < evenHeight; top += kStripRows) {
        const int32_t rows = std::min(kStripRows, evenHeight - top);
        const int32_t chromaRows = (rows + 1) / 2;
        uint8_t *pv = py + size_t(xvidWidth) * size_t(rows);
        uint8_t *pu = pv + size_t(chromaStride) * size_t(rows / 2);
        for (int32_t row = 0; row < rows; ++row)
            std::memcpy(py + size_t(row) * xvidWidth, y + int64_t(top + row) * yStride,
                        size_t(width));
        for (int32_t row = 0; row < chromaRows; ++row)
            std::memcpy(pv + size_t(row) * chromaStride, v + int64_t(top / 2 + row) * uvStride,
                        size_t(chromaWidth));
        for (int32_t row = 0; row < chromaRows; ++row)
            std::memcpy(pu + size_t(row) * chromaStride, u + int64_t(top / 2 + row) * uvStride,
                        size_t(chromaWidth));
        const int result = ConvertStrip(py, xvidWidth, rows, dest + int64_t(top) * pitch, pitch,
                                        colourSpace, height, top);
        if (result != 0)
            return result;
    }
    if (height % 2)
        return ConvertLastRow(y, u, v, yStride, uvStride, width, height, dest, pitch,
                              colourSpace);
    return 0;
}

int PictureConverter::ConvertLastRow(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                     int32_t yStride, int32_t uvStride, int32_t width,
                                     int32_t height, uint8_t *dest, int32_t pitch,
                                     int32_t colourSpace)
{
    // The row twice, with its chroma row, converted as a pair aside; the first is kept.
    // In YV12 the row has no chroma row of its own in the destination: only luma is kept.
    const int32_t xvidWidth = AlignUp(width, kWidthAlignment);
    const int32_t chromaStride = xvidWidth / 2;
    const int32_t last = height - 1;
    uint8_t *py = packed_.data();
    uint8_t *pv = py + 2 * size_t(xvidWidth);
    uint8_t *pu = pv + size_t(chromaStride);
    std::memcpy(py, y + int64_t(last) * yStride, size_t(width));
    std::memcpy(py + xvidWidth, y + int64_t(last) * yStride, size_t(width));
    std::memcpy(pv, v + int64_t(last / 2) * uvStride, size_t((width + 1) / 2));
    std::memcpy(pu, u + int64_t(last / 2) * uvStride, size_t((width + 1) / 2));
    const int32_t rowPitch = MinimumPitch(width, colourSpace);
    tail_.resize(size_t(rowPitch) * 4);
    const int result = ConvertStrip(py, xvidWidth, 2, tail_.data(), rowPitch, colourSpace, 2, 0);
    if (result != 0)
        return result;
    std::memcpy(dest + int64_t(last) * pitch, tail_.data(),
                size_t(width) * size_t(BytesPerPixel(colourSpace)));
    return 0;
}

int PictureConverter::ConvertStrip(const uint8_t *picture, int32_t width, int32_t rows,
                                   uint8_t *dest, int32_t pitch, int32_t colourSpace,
                                   int32_t height, int32_t top)
{
    xvid_gbl_convert_t convert{};
    convert.version = XVID_VERSION;
    convert.input.csp = XVID_CSP_YV12;
    convert.input.plane[0] = const_cast<uint8_t *>(picture);
    convert.input.stride[0] = width;
    convert.output.csp = colourSpace;
    convert.output.stride[0] = pitch;
    convert.width = width;
    convert.height = rows;
    convert.interlacing = 0;
    if (colourSpace == kColourYV12) {
        // The output's chroma planes belong to the whole picture: place each strip's part
        // by hand (XviD's planar output takes them from plane[0] and the strip's height).
        convert.output.csp = XVID_CSP_PLANAR;
        uint8_t *base = dest - int64_t(top) * pitch;
        uint8_t *vPlane = base + int64_t(height) * pitch;
        uint8_t *uPlane = vPlane + int64_t(height / 2) * (pitch / 2);
        convert.output.plane[0] = dest;
        convert.output.plane[1] = uPlane + int64_t(top / 2) * (pitch / 2);
        convert.output.plane[2] = vPlane + int64_t(top / 2) * (pitch / 2);
        convert.output.stride[1] = pitch / 2;
        convert.output.stride[2] = pitch / 2;
    } else {
        convert.output.plane[0] = dest;
    }
    const int result = xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr);
    return result == 0 ? 0 : (result < 0 ? result : XVID_ERR_FAIL);
}

} // namespace qelvano::display
