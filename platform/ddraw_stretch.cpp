/*
 * Scales a rectangle of one picture onto another by nearest neighbour, converting the pixel format
 * on the way. StretchBlit works out the source columns once, then handles each visible row by one
 * of three paths: a raw copy when the formats are equal, a table-driven conversion from YV12 or
 * YUY2, or ReadPixel and WritePixel for the other pairs. The tables give the same colours as the
 * per-pixel functions, so the path chosen affects speed, not the picture.
 */
#include "platform/ddraw_stretch.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qelvano::platform::ddraw {

namespace {

uint8_t Clamp255(int32_t v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// ITU-R BT.601, limited range, 13 fraction bits.
Rgb FromYuv(int32_t y, int32_t u, int32_t v)
{
    constexpr int32_t kY = 9535;   // 1.164
    constexpr int32_t kRv = 13074; // 1.596
    constexpr int32_t kGu = 3203;  // 0.391
    constexpr int32_t kGv = 6660;  // 0.813
    constexpr int32_t kBu = 16531; // 2.018
    // Half of 1 << 13, so that the shift rounds to nearest: y 235 with neutral chroma gives 9535 *
    // 219 = 2088165, which becomes 255 instead of 254.
    constexpr int32_t kHalf = 1 << 12;
    const int32_t l = kY * (y - 16);
    u -= 128;
    v -= 128;
    return {Clamp255((l + kRv * v + kHalf) >> 13), Clamp255((l - kGu * u - kGv * v + kHalf) >> 13),
            Clamp255((l + kBu * u + kHalf) >> 13)};
}

int Shift(uint32_t mask)
{
    int shift = 0;
    // The test of mask itself ends the loop for a zero mask, which would otherwise shift forever;
    // 0x07E0 gives 5.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// A component taken from its mask, widened to 8 bits.
uint8_t Component(uint32_t pixel, uint32_t mask)
{
    if (!mask)
        return 0;
    const int shift = Shift(mask);
    const uint32_t max = mask >> shift;
    // Scales by the component's own maximum so that full intensity becomes 255 at any width; a
    // 5-bit 16 gives 16 * 255 / 31 = 131.
    return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

uint32_t Pack(uint8_t value, uint32_t mask)
{
    if (!mask)
        return 0;
    const int shift = Shift(mask);
    const uint32_t max = mask >> shift;
    // Adding 127 rounds to nearest, which undoes the truncation in Component: 131 * 31 + 127 =
    // 4188, and 4188 / 255 is 16 again.
    return ((uint32_t(value) * max + 127) / 255) << shift & mask;
}

// Assembles the pixel low byte first, one byte at a time, so 3-byte pixels and unaligned addresses
// work.
uint32_t LoadRaw(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void StoreRaw(uint8_t *p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Packs 8-bit components into one destination format: a table per component, made
// once per blit, so that a pixel costs three lookups instead of three mask walks.
class Packer {
public:
    explicit Packer(const PixelFormat &f)
    {
        for (uint32_t v = 0; v < 256; ++v) {
            red_[v] = Pack(uint8_t(v), f.redMask);
            green_[v] = Pack(uint8_t(v), f.greenMask);
            blue_[v] = Pack(uint8_t(v), f.blueMask);
        }
    }
    // Only the colour masks contribute, so alpha bits of the destination format are left 0, as in
    // WritePixel.
    uint32_t operator()(Rgb c) const { return red_[c.r] | green_[c.g] | blue_[c.b]; }

private:
    uint32_t red_[256], green_[256], blue_[256];
};

// FromYuv by tables: the products of each component, and a clamp over their whole range.
class YuvTables {
public:
    YuvTables()
    {
        for (int32_t i = 0; i < 256; ++i) {
            // The rounding half is folded into the luma table because luma enters each channel's
            // sum exactly once.
            luma_[i] = 9535 * (i - 16) + (1 << 12);
            rv_[i] = 13074 * (i - 128);
            gu_[i] = -3203 * (i - 128);
            gv_[i] = -6660 * (i - 128);
            bu_[i] = 16531 * (i - 128);
        }
        for (int32_t i = 0; i < kClampSize; ++i)
            clamp_[i] = Clamp255(i + kClampLow);
    }
    Rgb operator()(uint8_t y, uint8_t u, uint8_t v) const
    {
        const int32_t l = luma_[y];
        return {Clamp((l + rv_[v]) >> 13), Clamp((l + gu_[u] + gv_[v]) >> 13), Clamp((l + bu_[u]) >> 13)};
    }

private:
    // (luma + chroma terms) >> 13 lies within [-300, 560] for every input.
    static constexpr int32_t kClampLow = -320;
    // Covers -320 to 639. Blue reaches furthest, from -277 (y 0, u 0) to 534 (y 255, u 255), so
    // Clamp can index without a bounds check.
    static constexpr int32_t kClampSize = 960;
    uint8_t Clamp(int32_t v) const { return clamp_[v - kClampLow]; }

    int32_t luma_[256], rv_[256], gu_[256], gv_[256], bu_[256];
    uint8_t clamp_[kClampSize];
};

const YuvTables &Yuv()
{
    // Built at the first use and only read afterwards, so threads can share it.
    static const YuvTables tables;
    return tables;
}

// The pixels of one destination row from one planar or packed YUV source row, into a
// 16, 24 or 32-bit RGB destination.
void ConvertYuvRow(const PixelView &src, int32_t sy, const std::vector<int32_t> &columns, uint8_t *out,
                   int bytes, const Packer &pack)
{
    const PixelFormat &f = src.format;
    const uint8_t *luma = nullptr, *uRow = nullptr, *vRow = nullptr, *pairs = nullptr;
    if (f.fourcc == kFourccYV12) {
        const uint8_t *vPlane = src.memory + int64_t(src.height) * src.pitch;
        // With a pitch of 8 and a height of 4, V starts at byte 32 and U at 32 + 2 * 4 = 40.
        const uint8_t *uPlane = vPlane + int64_t(src.height / 2) * (src.pitch / 2);
        luma = src.memory + int64_t(sy) * src.pitch;
        uRow = uPlane + int64_t(sy / 2) * (src.pitch / 2);
        vRow = vPlane + int64_t(sy / 2) * (src.pitch / 2);
    } else {
        // StretchBlit lets only YV12 and YUY2 in, so this branch is YUY2.
        pairs = src.memory + int64_t(sy) * src.pitch;
    }
    const YuvTables &yuv = Yuv();
    for (size_t i = 0; i < columns.size(); ++i, out += bytes) {
        const int32_t x = columns[i];
        Rgb c;
        if (luma) {
            c = yuv(luma[x], uRow[x / 2], vRow[x / 2]);
        } else {
            // Four bytes Y0 U Y1 V hold two pixels. For x 5 the group starts at byte 8, luma is
            // byte 10, U byte 9 and V byte 11.
            const uint8_t *pair = pairs + (x / 2) * 4;
            c = yuv(pair[(x & 1) * 2], pair[1], pair[3]);
        }
        const uint32_t pixel = pack(c);
        if (bytes == 4)
            std::memcpy(out, &pixel, 4);
        else
            StoreRaw(out, bytes, pixel);
    }
}

} // namespace

int BytesPerPixel(const PixelFormat &format)
{
    // FOURCC layouts have no single pixel size; callers take 0 to mean that raw pixel access is
    // impossible.
    if (format.flags & kPixelFourcc)
        return 0;
    return int(format.rgbBitCount / 8);
}

Rgb ReadPixel(const PixelView &view, int32_t x, int32_t y)
{
    const PixelFormat &f = view.format;
    if (f.flags & kPixelFourcc) {
        if (f.fourcc == kFourccYV12) {
            const uint8_t *vPlane = view.memory + int64_t(view.height) * view.pitch;
            const uint8_t *uPlane = vPlane + int64_t(view.height / 2) * (view.pitch / 2);
            // Each chroma sample serves a 2 x 2 block: pixels (4, 6) and (5, 7) both read row 3,
            // column 2.
            const int64_t chroma = int64_t(y / 2) * (view.pitch / 2) + x / 2;
            return FromYuv(view.memory[int64_t(y) * view.pitch + x], uPlane[chroma], vPlane[chroma]);
        }
        if (f.fourcc == kFourccYUY2) {
            const uint8_t *pair = view.memory + int64_t(y) * view.pitch + (x / 2) * 4;
            return FromYuv(pair[(x & 1) * 2], pair[1], pair[3]);
        }
        return {};
    }
    const int bytes = BytesPerPixel(f);
    const uint32_t raw = LoadRaw(view.memory + int64_t(y) * view.pitch + int64_t(x) * bytes, bytes);
    // No palette is consulted: the index itself serves as a grey level, and WritePixel's average
    // turns that grey back into the same index.
    if (f.flags & kPixelPaletteIndexed8)
        return {uint8_t(raw), uint8_t(raw), uint8_t(raw)};
    return {Component(raw, f.redMask), Component(raw, f.greenMask), Component(raw, f.blueMask)};
}

void WritePixel(const PixelView &view, int32_t x, int32_t y, Rgb colour)
{
    const PixelFormat &f = view.format;
    const int bytes = BytesPerPixel(f);
    // A FOURCC destination is left untouched.
    if (!bytes)
        return;
    uint8_t *p = view.memory + int64_t(y) * view.pitch + int64_t(x) * bytes;
    if (f.flags & kPixelPaletteIndexed8) {
        *p = uint8_t((colour.r + colour.g + colour.b) / 3);
        return;
    }
    StoreRaw(p, bytes, Pack(colour.r, f.redMask) | Pack(colour.g, f.greenMask) |
                           Pack(colour.b, f.blueMask));
}

void StretchBlit(const PixelView &dst, const Rect &d, const Rect &clip, const PixelView &src,
                 const Rect &s)
{
    // Writes stay inside this intersection and are not checked further, so clip must lie within
    // dst, and s within src.
    const Rect area = Intersect(d, clip);
    if (area.Empty() || d.Empty() || s.Empty())
        return;
    const int64_t dw = int64_t(d.right) - d.left, dh = int64_t(d.bottom) - d.top;
    const int64_t sw = int64_t(s.right) - s.left, sh = int64_t(s.bottom) - s.top;
    // Source column of each destination column (nearest neighbour, pixel centres).
    std::vector<int32_t> columns(size_t(area.Width()));
    // Positions count from d.left, not area.left, so clipping hides part of the picture without
    // shifting it. Stretching 2 columns to 4 picks 0, 0, 1, 1; shrinking 4 to 2 picks 1 and 3. The
    // result stays below sw, and 64-bit products keep large rectangles from overflowing.
    for (int32_t x = area.left; x < area.right; ++x)
        columns[size_t(x - area.left)] = s.left + int32_t(((int64_t(x) - d.left) * 2 + 1) * sw / (2 * dw));
    const int bytes = BytesPerPixel(dst.format);
    // Requiring a nonzero pixel size keeps planar and packed YUV pairs out of the raw copy, even
    // when their formats match.
    const bool sameFormat = bytes && dst.format == src.format;
    // Palette destinations are excluded because Packer works from colour masks, while WritePixel
    // stores a grey average for them.
    const bool fromYuv = bytes && !(dst.format.flags & kPixelPaletteIndexed8) && (src.format.flags & kPixelFourcc) &&
                         (src.format.fourcc == kFourccYV12 || src.format.fourcc == kFourccYUY2);
    // Optional, so the three tables are filled only for a blit that uses them.
    std::optional<Packer> packer;
    if (fromYuv)
        packer.emplace(dst.format);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const int32_t sy = s.top + int32_t(((int64_t(y) - d.top) * 2 + 1) * sh / (2 * dh));
        uint8_t *out = dst.memory + int64_t(y) * dst.pitch + int64_t(area.left) * bytes;
        if (sameFormat) {
            const uint8_t *row = src.memory + int64_t(sy) * src.pitch;
            // At equal widths the columns are consecutive, so one copy does the row; columns[0]
            // already includes what clipping cut off at the left.
            if (sw == dw) {
                std::memcpy(out, row + int64_t(columns[0]) * bytes, size_t(area.Width()) * bytes);
            } else if (bytes == 4) {
                auto *out32 = reinterpret_cast<uint32_t *>(out);
                for (size_t i = 0; i < columns.size(); ++i)
                    std::memcpy(out32 + i, row + int64_t(columns[i]) * 4, 4);
            } else {
                for (size_t i = 0; i < columns.size(); ++i)
                    std::memcpy(out + i * bytes, row + int64_t(columns[i]) * bytes, size_t(bytes));
            }
            continue;
        }
        if (fromYuv) {
            ConvertYuvRow(src, sy, columns, out, bytes, *packer);
            continue;
        }
        // Takes the remaining pairs, such as RGB to a different RGB layout or to a palette
        // surface, decoding and encoding pixel by pixel.
        for (int32_t x = area.left; x < area.right; ++x)
            WritePixel(dst, x, y, ReadPixel(src, columns[size_t(x - area.left)], sy));
    }
}

} // namespace qelvano::platform::ddraw
