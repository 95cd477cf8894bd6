// The sub-band ADPCM decoders of G.722 in its 48 kbit/s mode: the low band with the
// 4-bit inverse quantizer, the high band with the 2-bit one, and the adaptive predictor
// both share. Block names in the comments are those of the standard.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>


namespace qelvano::audio::g722 {

// Adaptive predictor and quantizer scale of one sub-band. All values are 16-bit
// quantities of the standard; the zero section's are held in 16 bits (two unused at the
// end, so that the vector form loads them whole), the others in 32-bit words.
struct Band {
    int32_t nb = 0;                 // scale-factor logarithm (NBL / NBH)
    int32_t det = 0;                // scale factor (DETL / DETH)
    int32_t s = 0;                  // signal estimate (SL / SH)
    int32_t sz = 0;                 // zero-section estimate (SZL / SZH)
    int32_t r1 = 0;                 // previous reconstructed signal (RLT1 / RH1)
    std::array<int32_t, 2> a{};     // pole coefficients, a[0] = A1, a[1] = A2
    std::array<int32_t, 2> p{};     // past partial signals, p[0] newest
    alignas(16) std::array<int16_t, 8> b{}; // zero coefficients B1..B6
    alignas(16) std::array<int16_t, 8> d{}; // past quantized differences, d[0] newest
};


// The band steps are inlined into the codeword's body so the two bands' chains overlap.
#define QELVANO_G722_INLINE [[gnu::always_inline]] inline

constexpr int32_t Sat16(int32_t x) { return x > 32767 ? 32767 : x < -32768 ? -32768 : x; }
constexpr int32_t Clamp(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : x > hi ? hi : x; }
// (x * y) >> 15, the standard's fractional product of 16-bit values, exact unless both
// are -32768.
constexpr int32_t Mult(int32_t x, int32_t y) { return (x * y) >> 15; }
// v when x and y have the same sign (zero counting as positive), else -v; without a
// branch, since these signs are as good as random.
constexpr int32_t BySigns(int32_t x, int32_t y, int32_t v)
{
    const int32_t differ = (x ^ y) >> 31; // 0 or -1
    return (v ^ differ) - differ;
}

// terms[5] + terms[4] + ... + terms[0], each addition saturated to 16 bits as the
// standard's zero section does. The partial sums rarely leave 16 bits; when none does,
// the plain sum is the answer.
inline int32_t SaturatingSum(const std::array<int32_t, 6> &t)
{
    // Partial sums, oldest term first; a partial sum outside 16 bits has a nonzero upper half
    // once offset by 32768.
    const int32_t s5 = t[5], s4 = s5 + t[4], s3 = s4 + t[3], s2 = s3 + t[2], s1 = s2 + t[1];
    const int32_t s0 = s1 + t[0];
    const uint32_t outside = (uint32_t(s4 + 32768) | uint32_t(s3 + 32768) | uint32_t(s2 + 32768) |
                              uint32_t(s1 + 32768) | uint32_t(s0 + 32768)) >> 16;
    if (!outside)
        return s0;
    int32_t sum = 0;
    for (size_t i = 6; i-- > 0;)
        sum = Sat16(sum + t[i]);
    return sum;
}

// SCALEL / SCALEH precomputed: the scale factor for each value of logarithm / 64.
// ILB, the standard's 32-entry table of 2^(i/32) at 11-bit precision.
constexpr std::array<int32_t, 32> kIlb = {
    2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
    2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
    3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

template <size_t N> constexpr std::array<int32_t, N> ScaleTable(int32_t base)
{
    std::array<int32_t, N> t{};
    for (size_t k = 0; k < N; ++k) {
        const int32_t shift = base - int32_t(k >> 5);
        const int32_t v = kIlb[k & 31];
        t[k] = (shift >= 0 ? v >> shift : v << -shift) << 2;
    }
    return t;
}
constexpr int32_t kLowLogMax = 18432;
constexpr int32_t kHighLogMax = 22528;
inline constexpr auto kLowScale = ScaleTable<kLowLogMax / 64 + 1>(8);
inline constexpr auto kHighScale = ScaleTable<kHighLogMax / 64 + 1>(10);

// The zero section after one quantized difference dq: UPZERO's sign-sign update
// of each coefficient against the past differences, DELAYA (dq becomes the newest
// difference), and FILTEZ. Returns the new zero-section estimate.
QELVANO_G722_INLINE int32_t ZeroSection(Band &band, int32_t dq)
{
    std::array<int16_t, 8> &b = band.b;
    std::array<int16_t, 8> &d = band.d;
    const int32_t step = dq == 0 ? 0 : 128;
    for (size_t i = 0; i < 6; ++i)
        b[i] = int16_t(Sat16(BySigns(d[i], dq, step) + Mult(b[i], 32640)));
    for (size_t i = 5; i > 0; --i)
        d[i] = d[i - 1];
    d[0] = int16_t(dq);
    // The product saturates as the standard's does when both factors are -32768.
    std::array<int32_t, 6> t{};
    for (size_t i = 0; i < 6; ++i)
        t[i] = std::min(Mult(b[i], Sat16(d[i] + d[i])), 32767);
    return SaturatingSum(t);
}

// The adaptive predictor update after one quantized difference dq (blocks RECONS,
// PARREC, UPPOL2, UPPOL1, FILTEP, then the zero section, and PREDIC).
QELVANO_G722_INLINE void UpdatePredictor(Band &band, int32_t dq)
{
    const int32_t r = Sat16(band.s + dq);  // RECONS
    const int32_t p = Sat16(band.sz + dq); // PARREC

    // UPPOL2: second pole coefficient.
    const int32_t wd1 = Sat16(band.a[0] * 4);
    const int32_t wd2 = Sat16(BySigns(p, band.p[0], -wd1)) >> 7;
    const int32_t wd3 = BySigns(p, band.p[1], 128);
    const int32_t a2 = Clamp(wd2 + wd3 + Mult(band.a[1], 32512), -12288, 12288);

    // UPPOL1: first pole coefficient, bounded by the new second one.
    const int32_t lim = 15360 - a2;
    const int32_t a1 =
        Clamp(Sat16(BySigns(p, band.p[0], 192) + Mult(band.a[0], 32640)), -lim, lim);

    // FILTEP: pole section on the two latest reconstructed signals.
    const int32_t sp = Sat16(Mult(a1, Sat16(r + r)) + Mult(a2, Sat16(band.r1 + band.r1)));
    band.r1 = r;
    band.a = {a1, a2};
    band.p = {p, band.p[0]};

    const int32_t sz = ZeroSection(band, dq);
    band.sz = sz;
    band.s = Sat16(sp + sz); // PREDIC
}

// QQ4 scaled by 8: codes 1..7 negative, 8..14 positive, magnitudes falling; 0 and 15 zero.
inline constexpr std::array<int32_t, 16> kQq4 = {0,     -20456, -12896, -8968, -6288, -4240,
                                                 -2584, -1200,  20456,  12896, 8968,  6288,
                                                 4240,  2584,   1200,   0};
inline constexpr std::array<uint8_t, 16> kMagnitude = {0, 7, 6, 5, 4, 3, 2, 1,
                                                       7, 6, 5, 4, 3, 2, 1, 0};
inline constexpr std::array<int32_t, 8> kWl = {-60, -30, 58, 172, 334, 538, 1198, 3042};
// QQ2 scaled by 8, and the high band's adaptation by code (magnitudes 2, 1, 2, 1).
inline constexpr std::array<int32_t, 4> kQq2 = {-7408, -1616, 7408, 1616};
inline constexpr std::array<int32_t, 4> kWh = {798, -214, 798, -214};

// Low band, 4-bit code: returns the reconstructed signal RL, limited to 15 bits.
QELVANO_G722_INLINE int32_t DecodeLow(Band &band, uint32_t code)
{
    const int32_t dq = Mult(band.det, kQq4[code]); // INVQAL (= INVQBL in this mode)
    const int32_t rl = Clamp(band.s + dq, -16384, 16383);
    band.nb = Clamp(Mult(band.nb, 32512) + kWl[kMagnitude[code]], 0, kLowLogMax); // LOGSCL
    band.det = kLowScale[size_t(band.nb >> 6)];                                   // SCALEL
    UpdatePredictor(band, dq);
    return rl;
}

// High band, 2-bit code: returns the reconstructed signal RH, limited to 15 bits.
QELVANO_G722_INLINE int32_t DecodeHigh(Band &band, uint32_t code)
{
    const int32_t dq = Mult(band.det, kQq2[code]); // INVQAH
    const int32_t rh = Clamp(band.s + dq, -16384, 16383);
    band.nb = Clamp(Mult(band.nb, 32512) + kWh[code], 0, kHighLogMax); // LOGSCH
    band.det = kHighScale[size_t(band.nb >> 6)];                       // SCALEH
    UpdatePredictor(band, dq);
    return rh;
}

} // namespace qelvano::audio::g722
