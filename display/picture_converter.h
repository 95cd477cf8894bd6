// Conversion of planar 4:2:0 pictures into a surface's pixel format, with XviD's
// arithmetic (display/picture_kernels.h) by the fastest kernels the CPU has.
#pragma once

#include <cstdint>

#include "display/picture_kernels.h"

namespace qelvano::display {

// Colour-space codes of the picture surface: XviD's output colour spaces.
enum ColourSpace : int32_t {
    kColourYV12 = 4,      // planar 4:2:0: Y, then V, then U, chroma at half pitch
    kColourYUY2 = 8,      // packed 4:2:2
    kColourRgb32 = 64,    // masks R 0xFF0000, G 0xFF00, B 0xFF
    kColourRgb24 = 512,   // same masks
    kColourRgb555 = 1024, // masks R 0x7C00, G 0x3E0, B 0x1F
    kColourRgb565 = 2048, // masks R 0xF800, G 0x7E0, B 0x1F
    kColourNone = 16384,  // no picture surface
};

// Converts pictures straight into the destination; holds no buffers, so any number may
// be used at once.
class PictureConverter final {
public:
    // With the kernels for this CPU, or with others (the C forms, to compare).
    explicit PictureConverter(const PictureKernels &kernels = ActivePictureKernels())
        : kernels_(&kernels)
    {
    }

    // Largest width and height taken.
    static constexpr int32_t kMaxSize = 16384;

    // Converts the width x height picture of planes `y`, `u`, `v` (Y stride `yStride`,
    // chroma stride `uvStride`) into `dest`, rows `pitch` bytes apart, in `colourSpace`
    // (for kColourYV12 the V plane follows at height x pitch and the U plane at
    // height x pitch + (height / 2) x (pitch / 2), each height / 2 rows of (width + 1) / 2
    // bytes); no vertical flip, progressive. Writes the picture's pixels only (an odd
    // YUY2 width is completed to a whole pixel pair where the pitch has room for it).
    // 0 on success, else negative (an unknown colour space, a null plane, a bad size).
    int Convert(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                int32_t uvStride, int32_t width, int32_t height, uint8_t *dest, int32_t pitch,
                int32_t colourSpace) const;

    // The pitch a surface of `width` pixels would have with its rows padded to whole
    // blocks of 16 pixels (any pitch of at least width x bytes per pixel is taken).
    static int32_t MinimumPitch(int32_t width, int32_t colourSpace);

private:
    RowPairKernel KernelFor(int32_t colourSpace) const;

    const PictureKernels *kernels_;
};

} // namespace qelvano::display
