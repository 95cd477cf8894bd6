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
    // Largest width and height taken.
    static constexpr int32_t kMaxSize = 16384;

    // Converts the width x height picture of planes `y`, `u`, `v` (Y stride `yStride`,
    // chroma stride `uvStride`) into `dest`, rows `pitch` bytes apart, in `colourSpace`
    // (for kColourYV12 the V plane follows at height x pitch and the U plane at
    // height x pitch + (height / 2) x (pitch / 2)); no vertical flip, progressive.
    // With a pitch of at least
    // MinimumPitch() the pixels go straight into `dest` (XviD writes whole blocks into the
    // rows' padding); narrower rows are converted aside and copied.
    // 0 on success, else negative (an unknown colour space, a null plane, a bad size).
    int Convert(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                int32_t uvStride, int32_t width, int32_t height, uint8_t *dest, int32_t pitch,
                int32_t colourSpace);

    // The narrowest pitch converted into directly: `width` rounded up to 16 pixels.
    static int32_t MinimumPitch(int32_t width, int32_t colourSpace);

private:
    static constexpr int32_t kWidthAlignment = 16;
    // Rows converted at a time from packed planes (even, so that strips do not split the
    // chroma rows).
    static constexpr int32_t kStripRows = 16;

    int ConvertInto(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                    int32_t uvStride, int32_t width, int32_t height, uint8_t *dest,
                    int32_t pitch, int32_t colourSpace);
    // The last row of an odd height, which XviD leaves out.
    int ConvertLastRow(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                       int32_t uvStride, int32_t width, int32_t height, uint8_t *dest,
                       int32_t pitch, int32_t colourSpace);
    // XviD's conversion of `rows` rows at `picture` (Y, V, U, rows `width` apart), row
    // `top` of a picture of `height` rows.
    static int ConvertStrip(const uint8_t *picture, int32_t width, int32_t rows, uint8_t *dest,
                            int32_t pitch, int32_t colourSpace, int32_t height, int32_t top);

    // Planes that are not laid out as XviD takes them are packed here, a strip at a time.
    std::vector<uint8_t> packed_;
    // Output for rows narrower than MinimumPitch(), and for an odd last row.
    std::vector<uint8_t> wide_;
    std::vector<uint8_t> tail_;
};

} // namespace qelvano::display
