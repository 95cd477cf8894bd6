// A planar 4:2:0 picture of eight vertical colour bars, and the colours BT.601 gives them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qelvano::testing {

struct Colour {
    int r, g, b;
};

// White, yellow, cyan, green, magenta, red, blue, black at 100 %.
inline constexpr std::array<Colour, 8> kBarColours{{{255, 255, 255},
                                                    {255, 255, 0},
                                                    {0, 255, 255},
                                                    {0, 255, 0},
                                                    {255, 0, 255},
                                                    {255, 0, 0},
                                                    {0, 0, 255},
                                                    {0, 0, 0}}};

struct Yuv {
    uint8_t y, u, v;
};

// Limited-range BT.601 of an RGB colour, rounded.
inline Yuv ToYuv(Colour c)
{
    const double r = c.r, g = c.g, b = c.b;
    const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
    const double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
    const double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
    auto round = [](double x) { return uint8_t(std::clamp(std::lround(x), 0L, 255L)); };
    return {round(y), round(u), round(v)};
}

// What a BT.601 limited-range conversion gives for a YUV sample.
inline Colour ToRgb(Yuv s)
{
    const double y = 1.164 * (s.y - 16), u = s.u - 128.0, v = s.v - 128.0;
    auto clamp = [](double x) { return int(std::clamp(std::lround(x), 0L, 255L)); };
    return {clamp(y + 1.596 * v), clamp(y - 0.813 * v - 0.391 * u), clamp(y + 2.018 * u)};
}

// The expected colour of bar `index` after the round trip.
inline Colour ExpectedBar(int index)
{
    return ToRgb(ToYuv(kBarColours[size_t(index)]));
}

// Eight bars of width / 8 pixels each, planes with padded strides (as decoders give them).
struct ColourBars {
    ColourBars(int w, int h, int padding = 16)
        : width(w), height(h), yStride(w + padding), uvStride(yStride / 2),
          yPlane(size_t(yStride) * size_t(h)), uPlane(size_t(uvStride) * size_t(h / 2)),
          vPlane(size_t(uvStride) * size_t(h / 2))
    {
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                yPlane[size_t(row * yStride + x)] = ToYuv(kBarColours[size_t(x * 8 / w)]).y;
        for (int row = 0; row < h / 2; ++row)
            for (int x = 0; x < (w + 1) / 2; ++x) {
                const Yuv s = ToYuv(kBarColours[size_t(x * 2 * 8 / w)]);
                uPlane[size_t(row * uvStride + x)] = s.u;
                vPlane[size_t(row * uvStride + x)] = s.v;
            }
    }

    int width, height, yStride, uvStride;
    std::vector<uint8_t> yPlane, uPlane, vPlane;
};

} // namespace qelvano::testing
