// Row kernels of the picture conversion: two luma rows that share one chroma row become
// two rows of one surface pixel format. The arithmetic is XviD's, to the bit, so that a
// picture looks the same whichever form converts it:
//   32- and 24-bit RGB, 6 fraction bits (XviD's SIMD conversion):
//     Y' = 74 (Y - 16), B = (Y' + 129 (U - 128)) >> 6,
//     G = (Y' - 25 (U - 128) - 52 (V - 128)) >> 6, R = (Y' + 102 (V - 128)) >> 6,
//     each limited to 0..255; the fourth byte of a 32-bit pixel is 0.
//   16-bit RGB, 13 fraction bits with the coefficients 1.164, 2.018, 0.391, 0.813, 1.596
//     (XviD's C conversion), each component carrying the three bits the packing drops on
//     to the next pixel of its row (a simple error diffusion).
//   YUY2: Y0 U Y1 V per pixel pair.
// A plain C form of every kernel is always installed; SIMD forms replace some where the
// CPU has them, each equal to the C form byte for byte.
#pragma once

#include <cstdint>

namespace qelvano::display {

// One row pair: the chroma row `u`, `v` serves luma rows `y0` and `y1`, which become `d0`
// and `d1`. A single row is converted with y1 == y0 and d1 == d0.
struct RowPair {
    const uint8_t *y0;
    const uint8_t *y1;
    const uint8_t *u;
    const uint8_t *v;
    uint8_t *d0;
    uint8_t *d1;
};

// Converts `width` pixels (any width from 1) of a row pair; reads (width + 1) / 2 chroma
// samples, writes exactly `width` pixels of each row (YUY2: width rounded up to even).
using RowPairKernel = void (*)(const RowPair &rows, int width);

struct PictureKernels {
    RowPairKernel rgb32;
    RowPairKernel rgb24;
    RowPairKernel rgb565;
    RowPairKernel rgb555;
    RowPairKernel yuy2;
};

enum : unsigned {
    kPictureCpuSse2 = 1u << 0,
    kPictureCpuAvx2 = 1u << 1,
};

// Flags of the forms this build has and the running CPU supports.
unsigned PictureCpuFlags();

// The C forms, then every faster form that `flags` allows.
PictureKernels MakePictureKernels(unsigned flags);

// The kernels for this CPU, chosen once.
const PictureKernels &ActivePictureKernels();

// The C forms, the reference of the others.
void Rgb32RowsC(const RowPair &rows, int width);
void Rgb24RowsC(const RowPair &rows, int width);
void Rgb565RowsC(const RowPair &rows, int width);
void Rgb555RowsC(const RowPair &rows, int width);
void Yuy2RowsC(const RowPair &rows, int width);

// 24-bit pixels by the 13-bit formula (XviD's C form, no error diffusion): XviD converts
// the last two columns of a 24-bit picture with it, and snapshots keep those columns.
void Rgb24PreciseRowsC(const RowPair &rows, int width);

#if defined(__SSE2__)
void Rgb32RowsSse2(const RowPair &rows, int width);
void Yuy2RowsSse2(const RowPair &rows, int width);
// Only where the CPU has AVX2.
void Rgb32RowsAvx2(const RowPair &rows, int width);
void Rgb24RowsAvx2(const RowPair &rows, int width);
void Yuy2RowsAvx2(const RowPair &rows, int width);
#endif

} // namespace qelvano::display
