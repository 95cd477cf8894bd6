// Conversion of planar 4:2:0 pictures into a surface's pixel format, by XviD's global
// colour-space conversion.
#pragma once

#include <cstdint>
#include <vector>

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

// Converts pictures, one call at a time (not shareable between threads).
class PictureConverter final {
public:
    // Converts the width x height picture of planes `y`, `u`, `v` (Y stride `yStride`,
    // chroma stride `uvStride`) into `dest`, rows `pitch` bytes apart, in `colourSpace`
    // (for kColourYV12 the V plane follows at height x pitch and the U plane at
    // height x pitch + (height / 2) x (pitch / 2)); no vertical flip, progressive.
    // 0 on success, else negative (an unknown colour space, a null plane, a bad size).
    int Convert(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                int32_t uvStride, int32_t width, int32_t height, uint8_t *dest, int32_t pitch,
                int32_t colourSpace);

private:
    // XviD takes one contiguous picture (Y, then V, then U); planes that are not laid out
    // that way are packed here first.
    std::vector<uint8_t> packed_;
};

} // namespace qelvano::display
