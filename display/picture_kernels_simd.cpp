// SSE2 and AVX2 forms of the row kernels, byte for byte the C forms. The AVX2 functions
// are compiled for AVX2 one by one and installed only where the CPU has it, so the rest
// of the library keeps the x86-64 baseline. A kernel converts whole blocks in place and
// its last columns through a block on copies, so it reads and writes nothing outside
// the row pair's pixels.
#include "display/picture_kernels.h"

#if defined(__SSE2__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define AVX2 __attribute__((target("avx2")))
// Blocks inline into their row loop (a call per block costs a fifth of the time).
#define BLOCK [[gnu::always_inline]] inline

namespace qelvano::display {

namespace {

// The columns from `x` on.
inline RowPair From(const RowPair &r, int x, int bytes)
{
    return {r.y0 + x, r.y1 + x, r.u + x / 2, r.v + x / 2, r.d0 + bytes * x, r.d1 + bytes * x};
}

using Block = void (*)(const RowPair &rows);

// The row loop, defined once for each instruction set so that its blocks inline into it:
// whole blocks where the row has `Margin` more columns for a block's overrun; the last
// `n` columns (1 to Pixels) copied into a whole block (the last luma sample repeated, as
// YUY2's odd width wants), converted aside, and `outPixels` of them copied out. A block
// may write up to 16 bytes past its pixels.
// NOLINTBEGIN(bugprone-macro-parentheses): ATTR is an attribute, NAME a name part
#define QELVANO_DEFINE_ROWS(NAME, ATTR)                                                        \
    template <Block Convert, int Pixels, int Bytes>                                            \
    ATTR inline void NAME##Padded(const RowPair &r, int n, int outPixels)                     \
    {                                                                                          \
        alignas(32) uint8_t y0[Pixels], y1[Pixels], u[Pixels / 2] = {}, v[Pixels / 2] = {};   \
        alignas(32) uint8_t d0[Pixels * Bytes + 16], d1[Pixels * Bytes + 16];                 \
        std::memcpy(y0, r.y0, size_t(n));                                                      \
        std::memcpy(y1, r.y1, size_t(n));                                                      \
        std::fill(y0 + n, y0 + Pixels, r.y0[n - 1]);                                           \
        std::fill(y1 + n, y1 + Pixels, r.y1[n - 1]);                                           \
        std::memcpy(u, r.u, size_t(n + 1) / 2);                                                \
        std::memcpy(v, r.v, size_t(n + 1) / 2);                                                \
        Convert({y0, y1, u, v, d0, d1});                                                       \
        std::memcpy(r.d0, d0, size_t(outPixels) * Bytes);                                      \
        std::memcpy(r.d1, d1, size_t(outPixels) * Bytes);                                      \
    }                                                                                          \
    template <Block Convert, int Pixels, int Bytes, int Margin, bool EvenOut = false>          \
    ATTR inline void NAME(const RowPair &r, int width)                                         \
    {                                                                                          \
        int x = 0;                                                                             \
        for (; x + Pixels + Margin <= width; x += Pixels)                                      \
            Convert(From(r, x, Bytes));                                                        \
        for (; x < width; x += Pixels) {                                                       \
            const int n = std::min(Pixels, width - x);                                         \
            NAME##Padded<Convert, Pixels, Bytes>(From(r, x, Bytes), n,                         \
                                                 EvenOut ? (n + 1) & ~1 : n);                  \
        }                                                                                      \
    }
// NOLINTEND(bugprone-macro-parentheses)

QELVANO_DEFINE_ROWS(Rows, )
QELVANO_DEFINE_ROWS(RowsAvx2, AVX2)

// ---- SSE2: 16 pixels of each row per block ----

inline __m128i Load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The chroma terms of 8 pixels (each term for two neighbours), as 16-bit lanes.
struct Terms128 {
    __m128i b, g, r;
};

// Terms of chroma samples 0-3 (low) and 4-7 (high) of `u`, `v` (8 samples in 16-bit lanes).
inline void ChromaTerms(__m128i u, __m128i v, Terms128 &low, Terms128 &high)
{
    const __m128i half = _mm_set1_epi16(128);
    u = _mm_sub_epi16(u, half);
    v = _mm_sub_epi16(v, half);
    const __m128i b = _mm_mullo_epi16(u, _mm_set1_epi16(129));
    const __m128i g = _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(25)),
                                    _mm_mullo_epi16(v, _mm_set1_epi16(52)));
    const __m128i r = _mm_mullo_epi16(v, _mm_set1_epi16(102));
    low = {_mm_unpacklo_epi16(b, b), _mm_unpacklo_epi16(g, g), _mm_unpacklo_epi16(r, r)};
    high = {_mm_unpackhi_epi16(b, b), _mm_unpackhi_epi16(g, g), _mm_unpackhi_epi16(r, r)};
}

// 8 pixels of 16-bit luma into 32 bytes of BGRA. The saturating additions only limit
// sums whose shifted value is past 255 anyway.
inline void Bgra8(__m128i y, const Terms128 &t, uint8_t *d)
{
    const __m128i l = _mm_mullo_epi16(_mm_sub_epi16(y, _mm_set1_epi16(16)), _mm_set1_epi16(74));
    const __m128i b = _mm_srai_epi16(_mm_adds_epi16(l, t.b), 6);
    const __m128i g = _mm_srai_epi16(_mm_subs_epi16(l, t.g), 6);
    const __m128i r = _mm_srai_epi16(_mm_adds_epi16(l, t.r), 6);
    const __m128i br = _mm_packus_epi16(b, r);                    // B0..B7 R0..R7
    const __m128i g0 = _mm_packus_epi16(g, _mm_setzero_si128());  // G0..G7 0..0
    const __m128i bg = _mm_unpacklo_epi8(br, g0);                  // B0 G0 B1 G1 ...
    const __m128i r0 = _mm_unpackhi_epi8(br, _mm_setzero_si128()); // R0 0 R1 0 ...
    Store16(d, _mm_unpacklo_epi16(bg, r0));
    Store16(d + 16, _mm_unpackhi_epi16(bg, r0));
}

BLOCK void Rgb32BlockSse2(const RowPair &r)
{
    const __m128i zero = _mm_setzero_si128();
    Terms128 low, high;
    ChromaTerms(_mm_unpacklo_epi8(Load8(r.u), zero), _mm_unpacklo_epi8(Load8(r.v), zero), low, high);
    const __m128i y0 = Load16(r.y0), y1 = Load16(r.y1);
    Bgra8(_mm_unpacklo_epi8(y0, zero), low, r.d0);
    Bgra8(_mm_unpackhi_epi8(y0, zero), high, r.d0 + 32);
    Bgra8(_mm_unpacklo_epi8(y1, zero), low, r.d1);
    Bgra8(_mm_unpackhi_epi8(y1, zero), high, r.d1 + 32);
}

BLOCK void Yuy2BlockSse2(const RowPair &r)
{
    const __m128i uv = _mm_unpacklo_epi8(Load8(r.u), Load8(r.v));
    const __m128i y0 = Load16(r.y0), y1 = Load16(r.y1);
    Store16(r.d0, _mm_unpacklo_epi8(y0, uv));
    Store16(r.d0 + 16, _mm_unpackhi_epi8(y0, uv));
    Store16(r.d1, _mm_unpacklo_epi8(y1, uv));
    Store16(r.d1 + 16, _mm_unpackhi_epi8(y1, uv));
}

// ---- AVX2: 32 pixels of each row per block ----

AVX2 inline __m256i Load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
AVX2 inline void Store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

struct Terms256 {
    __m256i b, g, r;
};

// Terms of 16 chroma samples, each doubled: `low` for pixels 0-15, `high` for 16-31, in
// the lane order of the luma below (pixels 0-7 | 8-15 and 16-23 | 24-31).
AVX2 inline void ChromaTerms(const uint8_t *u8, const uint8_t *v8, Terms256 &low, Terms256 &high)
{
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i u = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(u8)), half);
    const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(v8)), half);
    const __m256i b = _mm256_mullo_epi16(u, _mm256_set1_epi16(129));
    const __m256i g = _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(25)),
                                       _mm256_mullo_epi16(v, _mm256_set1_epi16(52)));
    const __m256i r = _mm256_mullo_epi16(v, _mm256_set1_epi16(102));
    // Samples 0-3 | 8-11 doubled and 4-7 | 12-15 doubled, put back in pixel order.
    auto twice = [](__m256i t, __m256i &lo, __m256i &hi) AVX2 {
        const __m256i a = _mm256_unpacklo_epi16(t, t), c = _mm256_unpackhi_epi16(t, t);
        lo = _mm256_permute2x128_si256(a, c, 0x20);
        hi = _mm256_permute2x128_si256(a, c, 0x31);
    };
    twice(b, low.b, high.b);
    twice(g, low.g, high.g);
    twice(r, low.r, high.r);
}

// 16 pixels' B, G, R bytes: pixels 0-7 in the low lane, 8-15 in the high lane.
struct Packed {
    __m256i br; // B0-7 R0-7 | B8-15 R8-15
    __m256i g0; // G0-7 0    | G8-15 0
};

AVX2 inline Packed Colours16(const uint8_t *y8, const Terms256 &t)
{
    const __m256i y = _mm256_cvtepu8_epi16(Load16(y8));
    const __m256i l = _mm256_mullo_epi16(_mm256_sub_epi16(y, _mm256_set1_epi16(16)),
                                         _mm256_set1_epi16(74));
    const __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(l, t.b), 6);
    const __m256i g = _mm256_srai_epi16(_mm256_subs_epi16(l, t.g), 6);
    const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(l, t.r), 6);
    return {_mm256_packus_epi16(b, r), _mm256_packus_epi16(g, _mm256_setzero_si256())};
}

// BGRA of pixels 0-3 | 8-11 and 4-7 | 12-15.
AVX2 inline void Bgra16(const Packed &p, __m256i &first, __m256i &second)
{
    const __m256i bg = _mm256_unpacklo_epi8(p.br, p.g0);
    const __m256i r0 = _mm256_unpackhi_epi8(p.br, _mm256_setzero_si256());
    first = _mm256_unpacklo_epi16(bg, r0);
    second = _mm256_unpackhi_epi16(bg, r0);
}

AVX2 inline void StoreBgra16(const Packed &p, uint8_t *d)
{
    __m256i a, b;
    Bgra16(p, a, b);
    Store32(d, _mm256_permute2x128_si256(a, b, 0x20));
    Store32(d + 32, _mm256_permute2x128_si256(a, b, 0x31));
}

// 16 pixels of BGR: each group of four BGRA pixels squeezed to 12 bytes, stored 12
// bytes apart; the last 16-byte store runs 4 bytes past the pixels.
AVX2 inline void StoreBgr16(const Packed &p, uint8_t *d)
{
    __m256i a, b;
    Bgra16(p, a, b);
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    a = _mm256_shuffle_epi8(a, squeeze); // pixels 0-3 | 8-11
    b = _mm256_shuffle_epi8(b, squeeze); // pixels 4-7 | 12-15
    Store16(d, _mm256_castsi256_si128(a));
    Store16(d + 12, _mm256_castsi256_si128(b));
    Store16(d + 24, _mm256_extracti128_si256(a, 1));
    Store16(d + 36, _mm256_extracti128_si256(b, 1));
}

template <void (*Store)(const Packed &, uint8_t *), int Bytes>
BLOCK AVX2 void RgbBlockAvx2(const RowPair &r)
{
    Terms256 low, high;
    ChromaTerms(r.u, r.v, low, high);
    Store(Colours16(r.y0, low), r.d0);
    Store(Colours16(r.y0 + 16, high), r.d0 + 16 * Bytes);
    Store(Colours16(r.y1, low), r.d1);
    Store(Colours16(r.y1 + 16, high), r.d1 + 16 * Bytes);
}

BLOCK AVX2 void Yuy2BlockAvx2(const RowPair &r)
{
    const __m128i u = Load16(r.u), v = Load16(r.v);
    // U V pairs of pixels 0-15 | 16-31, against luma 0-15 | 16-31.
    const __m256i uv = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(u, v)),
                                               _mm_unpackhi_epi8(u, v), 1);
    auto row = [&uv](const uint8_t *y, uint8_t *d) AVX2 {
        const __m256i luma = Load32(y);
        const __m256i lo = _mm256_unpacklo_epi8(luma, uv); // bytes 0-15 | 32-47
        const __m256i hi = _mm256_unpackhi_epi8(luma, uv); // bytes 16-31 | 48-63
        Store32(d, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store32(d + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    };
    row(r.y0, r.d0);
    row(r.y1, r.d1);
}

} // namespace

void Rgb32RowsSse2(const RowPair &r, int width) { Rows<Rgb32BlockSse2, 16, 4, 0>(r, width); }
void Yuy2RowsSse2(const RowPair &r, int width) { Rows<Yuy2BlockSse2, 16, 2, 0, true>(r, width); }

AVX2 void Rgb32RowsAvx2(const RowPair &r, int width)
{
    RowsAvx2<RgbBlockAvx2<StoreBgra16, 4>, 32, 4, 0>(r, width);
}

// Two columns past a block take its last store's overrun.
AVX2 void Rgb24RowsAvx2(const RowPair &r, int width)
{
    RowsAvx2<RgbBlockAvx2<StoreBgr16, 3>, 32, 3, 2>(r, width);
}

AVX2 void Yuy2RowsAvx2(const RowPair &r, int width)
{
    RowsAvx2<Yuy2BlockAvx2, 32, 2, 0, true>(r, width);
}

} // namespace qelvano::display

#endif
