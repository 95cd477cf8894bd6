// AVX2 form of the odd-line kernel: the SSE2 form's steps on 32 columns (16 pairs) at
// a time. Compiled for AVX2 function by function and installed only where the CPU has
// it, so the rest of the library keeps the x86-64 baseline. Bit-exact with OddLineC.
#include "deinterlace/deinterlace_dsp.h"

#if defined(__SSE2__)

#include <immintrin.h>

#define AVX2 __attribute__((target("avx2")))

namespace qelvano::deinterlace {

namespace {

AVX2 inline __m256i Load(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Sum of each 2 x 2 block of two rows of 32 bytes, as 16 signed 16-bit lanes.
AVX2 inline __m256i PairSums(__m256i row, __m256i next)
{
    const __m256i low = _mm256_set1_epi16(0x00ff);
    const __m256i a = _mm256_add_epi16(_mm256_and_si256(row, low), _mm256_srli_epi16(row, 8));
    const __m256i b = _mm256_add_epi16(_mm256_and_si256(next, low), _mm256_srli_epi16(next, 8));
    return _mm256_add_epi16(a, b);
}

AVX2 inline __m256i AbsDiff8(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// mask ? a : b
AVX2 inline __m256i Select(__m256i mask, __m256i a, __m256i b)
{
    return _mm256_blendv_epi8(b, a, mask);
}

// (a + b) >> 1 without rounding up: the rounding average minus the dropped half.
AVX2 inline __m256i FloorAverage(__m256i a, __m256i b)
{
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd);
}

// 0xff where a >= b (unsigned bytes).
AVX2 inline __m256i AtLeast8(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), a);
}

// Pairs i .. i + 15: the 32 output pixels, and the 16 new counters in the low half.
struct Step {
    __m256i pixels;
    __m128i counters;
};

AVX2 inline Step Evaluate(const OddLineRows &r, int i)
{
    const __m256i limit = _mm256_set1_epi16(kStillLimit);
    const int x = 2 * i;
    const __m256i above = Load(r.above + x);
    const __m256i below = Load(r.below + x);
    const __m256i cur = Load(r.cur + x);

    // Motion: |sum(B - B')| or |sum(T - T')| over the block reaches the threshold.
    const __m256i db = _mm256_sub_epi16(PairSums(cur, Load(r.curNext + x)),
                                        PairSums(Load(r.curOld + x), Load(r.curOldNext + x)));
    const __m256i dt = _mm256_sub_epi16(PairSums(above, below),
                                        PairSums(Load(r.aboveOld + x), Load(r.belowOld + x)));
    const __m256i motion =
        _mm256_cmpgt_epi16(_mm256_max_epi16(_mm256_abs_epi16(db), _mm256_abs_epi16(dt)),
                           _mm256_set1_epi16(kMotionThreshold - 1));

    // Counters: 0 on motion, else one more; past the limit the block weaves.
    __m256i count = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.counters + i)));
    count = _mm256_andnot_si256(motion, _mm256_add_epi16(count, _mm256_set1_epi16(1)));
    // A 16-bit lane per pair is, read as bytes, the mask of both of its pixels.
    const __m256i weave = _mm256_cmpgt_epi16(count, limit);
    count = _mm256_min_epi16(count, limit);
    // Packing works within each 128-bit half; gather the two low quarters.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(count, count), 0x08);

    // Interpolation: vertical, then first diagonal if strictly better, then second.
    const __m256i aboveRight = Load(r.above + x + 1);
    const __m256i aboveLeft = Load(r.above + x - 1);
    const __m256i belowRight = Load(r.below + x + 1);
    const __m256i belowLeft = Load(r.below + x - 1);
    const __m256i dv = AbsDiff8(above, below);
    const __m256i d1 = AbsDiff8(aboveRight, belowLeft);
    const __m256i d2 = AbsDiff8(aboveLeft, belowRight);
    __m256i pixel = Select(AtLeast8(d1, dv), FloorAverage(above, below),
                           FloorAverage(aboveRight, belowLeft));
    pixel = Select(AtLeast8(d2, _mm256_min_epu8(dv, d1)), pixel,
                   FloorAverage(aboveLeft, belowRight));

    return {Select(weave, cur, pixel), _mm256_castsi256_si128(packed)};
}

AVX2 inline void Store(const OddLineRows &r, int i, const Step &step)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(r.dst + 2 * i), step.pixels);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r.counters + i), step.counters);
}

} // namespace

AVX2 void OddLineAvx2(const OddLineRows &r, int pairs)
{
    if (pairs < 16) {
        OddLineSse2(r, pairs);
        return;
    }
    // As in the SSE2 form: the last step first, from the counters as they were, stored
    // after the loop; the overlap writes the same values twice.
    const Step last = Evaluate(r, pairs - 16);
    for (int i = 0; i + 16 <= pairs; i += 16)
        Store(r, i, Evaluate(r, i));
    Store(r, pairs - 16, last);
}

} // namespace qelvano::deinterlace

#endif
