// Pixel helpers shared by the display device backends: the nearest-neighbour stretch of a
// rectangle with clipping, and the conversion of the surface formats to RGB and back.
#pragma once

#include <cstdint>

#include "platform/ddraw.h"
#include "platform/window.h"

namespace qelvano::platform::ddraw {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb &) const = default;
};

// A view of a surface's memory as Lock gives it.
struct PixelView {
    uint8_t *memory = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format;
};

// Bytes per pixel of an RGB or palettised format; 0 for FOURCC formats.
int BytesPerPixel(const PixelFormat &format);

// The colour of pixel (x, y); YV12 and YUY2 through ITU-R BT.601 with limited range,
// palettised formats as grey levels.
Rgb ReadPixel(const PixelView &view, int32_t x, int32_t y);
// Writes `colour` into pixel (x, y) of an RGB or palettised view.
void WritePixel(const PixelView &view, int32_t x, int32_t y, Rgb colour);

// Draws `source` rectangle s of `src` stretched onto rectangle d of `dst`, writing only the
// pixels inside `clip` (in dst coordinates, already within dst's bounds). Formats may
// differ (then every pixel is converted); equal RGB formats copy bytes, without scaling
// row by row.
void StretchBlit(const PixelView &dst, const Rect &d, const Rect &clip, const PixelView &src,
                 const Rect &s);

} // namespace qelvano::platform::ddraw
