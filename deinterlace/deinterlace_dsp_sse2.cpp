// SSE2 form of the odd-line kernel: 16 columns (8 pairs) per step, the last step
// overlapping the one before. Bit-exact with OddLineC.
#include "deinterlace/deinterlace_dsp.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace qelvano::deinterlace {

namespace {

inline __m128i Load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Sum of each 2 x 2 block of two rows of 16 bytes, as 8 signed 16-bit lanes.
inline __m128i PairSums(__m128i row, __m128i next)
{
    const __m128i low = _mm_set1_epi16(0x00ff);
    const __m128i a = _mm_add_epi16(_mm_and_si128(row, low), _mm_srli_epi16(row, 8));
    const __m128i b = _mm_add_epi16(_mm_and_si128(next, low), _mm_srli_epi16(next, 8));
    return _mm_add_epi16(a, b);
}

inline __m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i AbsDiff8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// mask ? a : b
inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// (a + b) >> 1 without rounding up: the rounding average minus the dropped half.
inline __m128i FloorAverage(__m128i a, __m128i b)
{
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

// 0xff where a >= b (unsigned bytes).
inline __m128i AtLeast8(__m128i a, __m128i b)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(b, a), _mm_setzero_si128());
}

// Pairs i .. i + 7: the 16 output pixels, and the 8 new counters in the low half.
struct Step {
    __m128i pixels;
    __m128i counters;
};

inline Step Evaluate(const OddLineRows &r, int i)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(kStillLimit);
    const int x = 2 * i;
    const __m128i above = Load(r.above + x);
    const __m128i below = Load(r.below + x);
    const __m128i cur = Load(r.cur + x);

    // Motion: |sum(B - B')| or |sum(T - T')| over the block reaches the threshold.
    const __m128i db = _mm_sub_epi16(PairSums(cur, Load(r.curNext + x)),
                                     PairSums(Load(r.curOld + x), Load(r.curOldNext + x)));
    const __m128i dt = _mm_sub_epi16(PairSums(above, below),
                                     PairSums(Load(r.aboveOld + x), Load(r.belowOld + x)));
    const __m128i motion = _mm_cmpgt_epi16(_mm_max_epi16(Abs16(db), Abs16(dt)),
                                           _mm_set1_epi16(kMotionThreshold - 1));

    // Counters: 0 on motion, else one more; past the limit the block weaves.
    __m128i count = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r.counters + i)), zero);
    count = _mm_andnot_si128(motion, _mm_add_epi16(count, _mm_set1_epi16(1)));
    // A 16-bit lane per pair is, read as bytes, the mask of both of its pixels.
    const __m128i weave = _mm_cmpgt_epi16(count, limit);
    count = _mm_min_epi16(count, limit);

    // Interpolation: vertical, then first diagonal if strictly better, then second.
    const __m128i aboveRight = Load(r.above + x + 1);
    const __m128i aboveLeft = Load(r.above + x - 1);
    const __m128i belowRight = Load(r.below + x + 1);
    const __m128i belowLeft = Load(r.below + x - 1);
    const __m128i dv = AbsDiff8(above, below);
    const __m128i d1 = AbsDiff8(aboveRight, belowLeft);
    const __m128i d2 = AbsDiff8(aboveLeft, belowRight);
    __m128i pixel = Select(AtLeast8(d1, dv), FloorAverage(above, below),
                           FloorAverage(aboveRight, belowLeft));
    pixel = Select(AtLeast8(d2, _mm_min_epu8(dv, d1)), pixel,
                   FloorAverage(aboveLeft, belowRight));

    return {Select(weave, cur, pixel), _mm_packus_epi16(count, count)};
}

inline void Store(const OddLineRows &r, int i, const Step &step)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r.dst + 2 * i), step.pixels);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(r.counters + i), step.counters);
}

} // namespace

void OddLineSse2(const OddLineRows &r, int pairs)
{
    if (pairs < 8) {
        OddLineC(r, pairs);
        return;
    }
    // The last 8 pairs first, from the counters as they were; stored after the loop.
    // Pairs the loop also covers are computed from the same inputs both times, so the
    // overlap writes the same values again.
    const Step last = Evaluate(r, pairs - 8);
    for (int i = 0; i + 8 <= pairs; i += 8)
        Store(r, i, Evaluate(r, i));
    Store(r, pairs - 8, last);
}

} // namespace qelvano::deinterlace

#endif
