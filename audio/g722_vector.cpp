// The vector form of the G.722 decoding: both sub-bands step together, the low band in
// 16-bit lane 0 and the high band in lane 1 of one set of registers (every quantity of
// the standard's band decoders and predictors is a 16-bit value, and its saturations
// are the saturating 16-bit instructions); each band's six-coefficient zero section in
// six lanes of a register of its own; the QMF's two delay lines in two registers each.
// The state lives in registers for a whole call. Equal to G722DecodeGroupsPlain sample
// for sample and state for state.
#include "audio/g722_decoder.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace qelvano::audio {

namespace {

using g722::Band;

// Both lanes' values: lane 0 low, lane 1 high, the others 0.
inline __m128i Pair(int32_t low, int32_t high)
{
    return _mm_cvtsi32_si128(int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16));
}

constexpr uint32_t PairBits(int32_t low, int32_t high)
{
    return uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16;
}

// By codeword (low code x 4 + high code): both bands' inverse-quantizer values and
// logarithm adaptations.
struct CodewordTables {
    uint32_t qq[64];
    uint32_t w[64];
    constexpr CodewordTables() : qq{}, w{}
    {
        for (size_t l = 0; l < 16; ++l)
            for (size_t h = 0; h < 4; ++h) {
                qq[l * 4 + h] = PairBits(g722::kQq4[l], g722::kQq2[h]);
                w[l * 4 + h] = PairBits(g722::kWl[g722::kMagnitude[l]], g722::kWh[h]);
            }
    }
};
constexpr CodewordTables kCodewords;

// (x * y) >> 15 in 16 bits: the product's high half shifted up by one, with the low
// half's top bit below it (exact unless both are -32768).
inline __m128i Mult(__m128i x, __m128i y)
{
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, y), 1), _mm_srli_epi16(_mm_mullo_epi16(x, y), 15));
}

// v where the sign mask `differ` is 0, -v where it is -1.
inline __m128i BySigns(__m128i differ, __m128i v)
{
    return _mm_sub_epi16(_mm_xor_si128(v, differ), differ);
}

// -1 where x and y have different signs (zero counting as positive).
inline __m128i SignsDiffer(__m128i x, __m128i y)
{
    return _mm_srai_epi16(_mm_xor_si128(x, y), 15);
}

inline __m128i Clamp(__m128i x, __m128i lo, __m128i hi)
{
    return _mm_min_epi16(_mm_max_epi16(x, lo), hi);
}

inline __m128i Load(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store(int16_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

// Lanes 0 and 1 of the 32-bit lanes of x (low) and y (high) added up, each: [X, Y, .., ..].
inline __m128i SumBoth(__m128i x, __m128i y)
{
    const __m128i w = _mm_add_epi32(_mm_unpacklo_epi32(x, y), _mm_unpackhi_epi32(x, y));
    return _mm_add_epi32(w, _mm_srli_si128(w, 8));
}

inline int16_t Lane(__m128i v, int lane)
{
    alignas(16) int16_t lanes[8];
    Store(lanes, v);
    return lanes[lane];
}

struct Registers {
    // Lane 0 low band, lane 1 high band.
    __m128i nb, det, s, sz, r1, a1, a2, p0, p1;
    // Zero sections, lanes 0-5 (b's lanes 6 and 7 stay 0; d's carry no meaning there).
    __m128i bLow, bHigh, dLow, dHigh;
    // QMF lines, newest first: values 0-7, then 8-11 (lanes 4-7 meet zero coefficients).
    __m128i difference0, difference1, sum0, sum1;

    explicit Registers(const G722DecoderState &st)
    {
        const Band &l = st.low, &h = st.high;
        nb = Pair(l.nb, h.nb), det = Pair(l.det, h.det), s = Pair(l.s, h.s), sz = Pair(l.sz, h.sz);
        r1 = Pair(l.r1, h.r1), a1 = Pair(l.a[0], h.a[0]), a2 = Pair(l.a[1], h.a[1]);
        p0 = Pair(l.p[0], h.p[0]), p1 = Pair(l.p[1], h.p[1]);
        bLow = Load(l.b.data()), bHigh = Load(h.b.data());
        dLow = Load(l.d.data()), dHigh = Load(h.d.data());
        difference0 = Load(st.difference.data()), difference1 = Load(st.difference.data() + 8);
        sum0 = Load(st.sum.data()), sum1 = Load(st.sum.data() + 8);
    }

    void StoreTo(G722DecoderState &st) const
    {
        const __m128i six = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, 0, 0);
        const __m128i four = _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
        for (int lane = 0; lane < 2; ++lane) {
            Band &band = lane ? st.high : st.low;
            band.nb = Lane(nb, lane), band.det = Lane(det, lane), band.s = Lane(s, lane);
            band.sz = Lane(sz, lane), band.r1 = Lane(r1, lane);
            band.a = {Lane(a1, lane), Lane(a2, lane)};
            band.p = {Lane(p0, lane), Lane(p1, lane)};
        }
        Store(st.low.b.data(), bLow), Store(st.high.b.data(), bHigh);
        Store(st.low.d.data(), _mm_and_si128(dLow, six));
        Store(st.high.d.data(), _mm_and_si128(dHigh, six));
        Store(st.difference.data(), difference0);
        Store(st.difference.data() + 8, _mm_and_si128(difference1, four));
        Store(st.sum.data(), sum0);
        Store(st.sum.data() + 8, _mm_and_si128(sum1, four));
    }
};

// UPZERO and DELAYA of one band's zero section; returns FILTEZ's six products.
[[gnu::always_inline]] inline __m128i ZeroSection(__m128i &b, __m128i &d, __m128i dqAll, __m128i dqFirst)
{
    const __m128i step = _mm_andnot_si128(_mm_cmpeq_epi16(dqAll, _mm_setzero_si128()),
                                          _mm_setr_epi16(128, 128, 128, 128, 128, 128, 0, 0));
    b = _mm_adds_epi16(BySigns(SignsDiffer(d, dqAll), step), Mult(b, _mm_set1_epi16(32640)));
    d = _mm_or_si128(_mm_slli_si128(d, 2), dqFirst);
    // 32767 where both factors are -32768 (the product's 32768 wrapped round).
    const __m128i dd = _mm_adds_epi16(d, d);
    const __m128i least = _mm_set1_epi16(-32768);
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi16(b, least), _mm_cmpeq_epi16(dd, least));
    return _mm_xor_si128(Mult(b, dd), both);
}

// The saturating sum, oldest product first, of one band's six products.
int32_t SaturatingSum(__m128i t)
{
    alignas(16) int16_t lanes[8];
    Store(lanes, t);
    return g722::SaturatingSum({lanes[0], lanes[1], lanes[2], lanes[3], lanes[4], lanes[5]});
}

[[gnu::always_inline]] inline void Codeword(Registers &q, uint32_t low, uint32_t high, int16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const size_t code = low * 4 + high;

    // INVQAL / INVQAH, and the band signals RL and RH.
    const __m128i dq = Mult(q.det, _mm_cvtsi32_si128(int32_t(kCodewords.qq[code])));
    const __m128i rlrh = Clamp(_mm_adds_epi16(q.s, dq), _mm_set1_epi16(-16384), _mm_set1_epi16(16383));

    // LOGSCL / LOGSCH, SCALEL / SCALEH.
    q.nb = Clamp(_mm_add_epi16(Mult(q.nb, _mm_set1_epi16(32512)), _mm_cvtsi32_si128(int32_t(kCodewords.w[code]))),
                 zero, Pair(g722::kLowLogMax, g722::kHighLogMax));
    q.det = Pair(g722::kLowScale[size_t(_mm_extract_epi16(q.nb, 0)) >> 6],
                 g722::kHighScale[size_t(_mm_extract_epi16(q.nb, 1)) >> 6]);

    // RECONS, PARREC.
    const __m128i r = _mm_adds_epi16(q.s, dq);
    const __m128i p = _mm_adds_epi16(q.sz, dq);

    // UPPOL2 (4 x A1 saturated by doubling twice).
    const __m128i differ0 = SignsDiffer(p, q.p0);
    const __m128i twice = _mm_adds_epi16(q.a1, q.a1);
    const __m128i wd1 = _mm_adds_epi16(twice, twice);
    const __m128i wd2 = _mm_srai_epi16(BySigns(differ0, _mm_subs_epi16(zero, wd1)), 7);
    const __m128i wd3 = BySigns(SignsDiffer(p, q.p1), _mm_set1_epi16(128));
    const __m128i a2 = Clamp(_mm_add_epi16(_mm_add_epi16(wd2, wd3), Mult(q.a2, _mm_set1_epi16(32512))),
                             _mm_set1_epi16(-12288), _mm_set1_epi16(12288));
    // UPPOL1
    const __m128i lim = _mm_sub_epi16(_mm_set1_epi16(15360), a2);
    const __m128i a1 = Clamp(_mm_adds_epi16(BySigns(differ0, _mm_set1_epi16(192)), Mult(q.a1, _mm_set1_epi16(32640))),
                             _mm_sub_epi16(zero, lim), lim);
    // FILTEP
    const __m128i sp = _mm_adds_epi16(Mult(a1, _mm_adds_epi16(r, r)), Mult(a2, _mm_adds_epi16(q.r1, q.r1)));
    q.r1 = r, q.a1 = a1, q.a2 = a2, q.p1 = q.p0, q.p0 = p;

    // UPZERO, DELAYA, FILTEZ of each band.
    const __m128i dqLow = _mm_shuffle_epi32(_mm_shufflelo_epi16(dq, 0x00), 0x00);
    const __m128i dqHigh = _mm_shuffle_epi32(_mm_shufflelo_epi16(dq, 0x55), 0x00);
    const __m128i tLow = ZeroSection(q.bLow, q.dLow, dqLow, _mm_and_si128(dq, _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0)));
    const __m128i tHigh = ZeroSection(q.bHigh, q.dHigh, dqHigh, _mm_srli_si128(dq, 2));
    // The plain sums where no partial sum can leave 16 bits (the magnitudes add up to at
    // most 32767; no product is -32768), else the saturating additions.
    const __m128i ones = _mm_set1_epi16(1);
    auto magnitude = [&zero](__m128i t) { return _mm_max_epi16(t, _mm_sub_epi16(zero, t)); };
    const __m128i magnitudes = SumBoth(_mm_madd_epi16(magnitude(tLow), ones), _mm_madd_epi16(magnitude(tHigh), ones));
    if ((_mm_movemask_epi8(_mm_cmpgt_epi32(magnitudes, _mm_set1_epi32(32767))) & 0xFF) == 0) {
        const __m128i sums = SumBoth(_mm_madd_epi16(tLow, ones), _mm_madd_epi16(tHigh, ones));
        q.sz = _mm_and_si128(_mm_packs_epi32(sums, zero), _mm_setr_epi16(-1, -1, 0, 0, 0, 0, 0, 0));
    } else {
        q.sz = Pair(SaturatingSum(tLow), SaturatingSum(tHigh));
    }
    // PREDIC
    q.s = _mm_adds_epi16(sp, q.sz);

    // Receive QMF: rl - rh and rl + rh in at the front of the lines.
    const __m128i first = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    const __m128i shifted = _mm_srli_si128(rlrh, 2);
    q.difference1 = _mm_or_si128(_mm_slli_si128(q.difference1, 2), _mm_srli_si128(q.difference0, 14));
    q.difference0 = _mm_or_si128(_mm_slli_si128(q.difference0, 2), _mm_and_si128(_mm_sub_epi16(rlrh, shifted), first));
    q.sum1 = _mm_or_si128(_mm_slli_si128(q.sum1, 2), _mm_srli_si128(q.sum0, 14));
    q.sum0 = _mm_or_si128(_mm_slli_si128(q.sum0, 2), _mm_and_si128(_mm_add_epi16(rlrh, shifted), first));
    const __m128i even = _mm_add_epi32(_mm_madd_epi16(q.difference0, Load(g722::kQmfEven.data())),
                                       _mm_madd_epi16(q.difference1, Load(g722::kQmfEven.data() + 8)));
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(q.sum0, Load(g722::kQmfOdd.data())),
                                      _mm_madd_epi16(q.sum1, Load(g722::kQmfOdd.data() + 8)));
    const __m128i samples = Clamp(_mm_packs_epi32(_mm_srai_epi32(SumBoth(even, odd), 12), zero),
                                  _mm_set1_epi16(-16384), _mm_set1_epi16(16383));
    const int32_t two = _mm_cvtsi128_si32(samples);
    std::memcpy(out, &two, sizeof two);
}

} // namespace

void G722DecodeGroupsVector(G722DecoderState &st, const uint8_t *in, int32_t groups, int16_t *out)
{
    Registers q(st);
    for (int32_t g = 0; g < groups; ++g, in += 3, out += 8) {
        const uint32_t b0 = in[0], b1 = in[1], b2 = in[2];
        Codeword(q, (b0 >> 2) & 15, b0 & 3, out);
        Codeword(q, b1 & 15, b0 >> 6, out + 2);
        Codeword(q, (b1 >> 6) | (b2 & 3) << 2, (b1 >> 4) & 3, out + 4);
        Codeword(q, b2 >> 4, (b2 >> 2) & 3, out + 6);
    }
    q.StoreTo(st);
}

} // namespace qelvano::audio

#endif
