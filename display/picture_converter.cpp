#include "display/picture_converter.h"

#include <xvid.h>

#include <cstring>
#include <mutex>

namespace qelvano::display {

namespace {

// XviD's global initialisation installs the conversion functions for this CPU; it is
// idempotent, and done once before the first conversion.
void InitialiseXvid()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}

bool KnownColourSpace(int32_t colourSpace)
{
    switch (colourSpace) {
    case kColourYV12:
    case kColourYUY2:
    case kColourRgb32:
    case kColourRgb24:
    case kColourRgb555:
    case kColourRgb565:
        return true;
    default:
        return false;
    }
}

} // namespace

int PictureConverter::Convert(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                              int32_t yStride, int32_t uvStride, int32_t width, int32_t height,
                              uint8_t *dest, int32_t pitch, int32_t colourSpace)
{
    if (!y || !u || !v || !dest || width <= 0 || height <= 0 || yStride < width ||
        uvStride < (width + 1) / 2 || pitch <= 0 || !KnownColourSpace(colourSpace))
        return XVID_ERR_FAIL;
    InitialiseXvid();

    // XviD takes one picture laid out as Y, V, U, with rows exactly `width` bytes apart
    // (chroma width / 2): it ignores the input stride. It works on whole 2 x 2 blocks.
    const int32_t chromaRows = (height + 1) / 2;
    const uint8_t *picture = y;
    const int32_t stride = width;
    const bool contiguous = yStride == width && width % 2 == 0 && height % 2 == 0 &&
                            uvStride == width / 2 && v == y + int64_t(width) * height &&
                            u == v + int64_t(width / 2) * (height / 2);
    if (!contiguous) {
        const int32_t chromaStride = stride / 2;
        const int32_t chromaWidth = (width + 1) / 2;
        const size_t lumaSize = size_t(stride) * size_t(height);
        const size_t chromaSize = size_t(chromaStride) * size_t(chromaRows);
        // Room for the blocks past an odd size.
        packed_.resize(lumaSize + 2 * chromaSize + size_t(stride) * 2);
        uint8_t *py = packed_.data();
        uint8_t *pv = py + lumaSize;
        uint8_t *pu = pv + size_t(chromaStride) * size_t(height / 2);
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(py + size_t(row) * stride, y + int64_t(row) * yStride, size_t(width));
        // With an odd height XviD's last chroma row of V is the first of U, as it reads.
        for (int32_t row = 0; row < chromaRows; ++row)
            std::memcpy(pv + size_t(row) * chromaStride, v + int64_t(row) * uvStride,
                        size_t(chromaWidth));
        for (int32_t row = 0; row < chromaRows; ++row)
            std::memcpy(pu + size_t(row) * chromaStride, u + int64_t(row) * uvStride,
                        size_t(chromaWidth));
        picture = py;
    }

    xvid_gbl_convert_t convert{};
    convert.version = XVID_VERSION;
    convert.input.csp = XVID_CSP_YV12;
    convert.input.plane[0] = const_cast<uint8_t *>(picture);
    convert.input.stride[0] = stride;
    convert.output.csp = colourSpace;
    convert.output.plane[0] = dest;
    convert.output.stride[0] = pitch;
    convert.width = width;
    convert.height = height;
    convert.interlacing = 0;
    const int result = xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr);
    return result == 0 ? 0 : (result < 0 ? result : XVID_ERR_FAIL);
}

} // namespace qelvano::display
