/*
 * Converts a pair of luma rows and their shared chroma row in portable C, and chooses the kernel
 * table for the running CPU. The RGB kernels work out the chroma terms once per column, use them
 * for both rows, then add each row's luma term, shift and clamp. MakePictureKernels starts from
 * the C forms and overwrites entries as its flags allow; ActivePictureKernels keeps one such
 * table, built from PictureCpuFlags.
 */
#include "display/picture_kernels.h"

#include <utility>

namespace qelvano::display {

namespace {

inline uint8_t Clamp255(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The 6-bit form's chroma terms of one chroma sample.
struct Chroma6 {
    int b, g, r;
    Chroma6(int u, int v) : b(129 * (u - 128)), g(25 * (u - 128) + 52 * (v - 128)), r(102 * (v - 128)) {}
};

// The 13-bit form's terms (XviD's tables: the coefficients rounded to 13 fraction bits).
constexpr int kLuma13 = 9535;  // 1.164
constexpr int kBlueU13 = 16531; // 2.018
constexpr int kGreenU13 = 3203; // 0.391
constexpr int kGreenV13 = 6660; // 0.813
constexpr int kRedV13 = 13074;  // 1.596

struct Chroma13 {
    int b, g, r;
    Chroma13(int u, int v)
        : b(kBlueU13 * (u - 128)), g(kGreenU13 * (u - 128) + kGreenV13 * (v - 128)),
          r(kRedV13 * (v - 128))
    {
    }
};

// Writes B, G, R in memory order. The luma term of Y = 235 is 74 * 219 = 16206, which shifts down
// to 253, so neutral chroma gives 253 in each component.
template <int Bytes> inline void PutRgb6(uint8_t *d, int y, const Chroma6 &c)
{
    const int l = 74 * (y - 16);
    d[0] = Clamp255((l + c.b) >> 6);
    d[1] = Clamp255((l - c.g) >> 6);
    d[2] = Clamp255((l + c.r) >> 6);
    if constexpr (Bytes == 4)
        d[3] = 0;
}

template <int Bytes> void RgbRows6(const RowPair &r, int width)
{
    for (int x = 0; x < width; ++x) {
        const Chroma6 c(r.u[x / 2], r.v[x / 2]);
        PutRgb6<Bytes>(r.d0 + Bytes * x, r.y0[x], c);
        PutRgb6<Bytes>(r.d1 + Bytes * x, r.y1[x], c);
    }
}

// 16-bit pixels with the three dropped bits of each component carried along the row.
struct Diffusion {
    int r = 0, g = 0, b = 0;
};

template <bool Rgb565> inline void PutRgb16(uint8_t *d, int y, const Chroma13 &c, Diffusion &e)
{
    const int l = kLuma13 * (y - 16);
    // The carry is taken from the sum before clamping, and & 7 keeps it in 0..7 even for a
    // negative sum (-3 leaves 5). A flat component of 100 packs as 12 and leaves 4; the next pixel
    // sums to 104, packs as 13 and leaves 0.
    e.b = (e.b & 7) + ((l + c.b) >> 13);
    e.g = (e.g & 7) + ((l - c.g) >> 13);
    e.r = (e.r & 7) + ((l + c.r) >> 13);
    const int r = Clamp255(e.r), g = Clamp255(e.g), b = Clamp255(e.b);
    const int pixel = Rgb565 ? (r << 8 & 0xF800) | (g << 3 & 0x07E0) | (b >> 3)
                             : (r << 7 & 0x7C00) | (g << 2 & 0x03E0) | (b >> 3);
    d[0] = uint8_t(pixel);
    d[1] = uint8_t(pixel >> 8);
}

template <bool Rgb565> void Rgb16Rows(const RowPair &r, int width)
{
    // Each row has its own carry, starting at zero, so a row must be converted in one call:
    // splitting it would restart the carry and change pixels.
    Diffusion e0, e1;
    for (int x = 0; x < width; ++x) {
        const Chroma13 c(r.u[x / 2], r.v[x / 2]);
        PutRgb16<Rgb565>(r.d0 + 2 * x, r.y0[x], c, e0);
        PutRgb16<Rgb565>(r.d1 + 2 * x, r.y1[x], c, e1);
    }
}

} // namespace

void Rgb32RowsC(const RowPair &rows, int width) { RgbRows6<4>(rows, width); }
void Rgb24RowsC(const RowPair &rows, int width) { RgbRows6<3>(rows, width); }
void Rgb565RowsC(const RowPair &rows, int width) { Rgb16Rows<true>(rows, width); }
void Rgb555RowsC(const RowPair &rows, int width) { Rgb16Rows<false>(rows, width); }

// Without a carry each pixel stands alone. Y = 235 with neutral chroma gives 254 here, against 253
// from the 6-bit form.
void Rgb24PreciseRowsC(const RowPair &r, int width)
{
    for (int x = 0; x < width; ++x) {
        const Chroma13 c(r.u[x / 2], r.v[x / 2]);
        for (const auto &[y, d] : {std::pair{r.y0, r.d0}, std::pair{r.y1, r.d1}}) {
            const int l = kLuma13 * (y[x] - 16);
            d[3 * x] = Clamp255((l + c.b) >> 13);
            d[3 * x + 1] = Clamp255((l - c.g) >> 13);
            d[3 * x + 2] = Clamp255((l + c.r) >> 13);
        }
    }
}

void Yuy2RowsC(const RowPair &r, int width)
{
    // At width 5 the last pass has x = 4 and writes bytes 8 to 11, so the row needs room for 12.
    for (int x = 0; x < width; x += 2) {
        // An odd width's last pair repeats its one luma sample.
        const int next = x + 1 < width ? x + 1 : x;
        const uint8_t u = r.u[x / 2], v = r.v[x / 2];
        uint8_t *d0 = r.d0 + 2 * x, *d1 = r.d1 + 2 * x;
        d0[0] = r.y0[x], d0[1] = u, d0[2] = r.y0[next], d0[3] = v;
        d1[0] = r.y1[x], d1[1] = u, d1[2] = r.y1[next], d1[3] = v;
    }
}

unsigned PictureCpuFlags()
{
    unsigned flags = 0;
#if defined(__SSE2__)
    if (__builtin_cpu_supports("sse2"))
        flags |= kPictureCpuSse2;
    // Also tells whether the system saves the 256-bit registers.
    if (__builtin_cpu_supports("avx2"))
        flags |= kPictureCpuAvx2;
#endif
    return flags;
}

PictureKernels MakePictureKernels(unsigned flags)
{
    PictureKernels k{Rgb32RowsC, Rgb24RowsC, Rgb565RowsC, Rgb555RowsC, Yuy2RowsC};
#if defined(__SSE2__)
    if (flags & kPictureCpuSse2) {
        k.rgb32 = Rgb32RowsSse2;
        k.yuy2 = Yuy2RowsSse2;
    }
    // Comes after the SSE2 step so that its entries win. The flags are not checked against the CPU
    // here, so a caller must pass only what it supports.
    if ((flags & kPictureCpuSse2) && (flags & kPictureCpuAvx2)) {
        k.rgb32 = Rgb32RowsAvx2;
        k.rgb24 = Rgb24RowsAvx2;
        k.yuy2 = Yuy2RowsAvx2;
    }
#else
    (void)flags;
#endif
    return k;
}

const PictureKernels &ActivePictureKernels()
{
    // Initialised once even under concurrent first calls, and alive until the process ends, so
    // callers may keep its address.
    static const PictureKernels kernels = MakePictureKernels(PictureCpuFlags());
    return kernels;
}

} // namespace qelvano::display
