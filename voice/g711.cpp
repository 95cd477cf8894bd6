/*
 * Converts 16-bit samples to A-law or mu-law codes and back through tables computed at compile
 * time. The FromUniform and Expand functions hold the arithmetic and fill the four tables; the
 * sample functions and the block templates only look values up. The block functions pick the table
 * and byte order once per call, then work in wide steps on little-endian hosts and finish in
 * pairs. No state is kept between calls.
 */
#include "voice/g711.h"

#include <array>
#include <bit>
#include <cstring>

namespace qelvano::voice {
namespace {

constexpr uint8_t AlawFromUniform(int v) // v: 13-bit uniform value
{
    // The mask applies A-law's alternate-bit inversion and, for non-negative values, sets the sign
    // bit.
    uint8_t mask = 0xD5;
    if (v < 0) {
        // One's complement, so -1 to -4096 become 0 to 4095 and share the positive segments; -1
        // gives 0x55 where 0 gives 0xD5.
        v = -v - 1;
        mask = 0x55;
    }
    constexpr int kSegmentEnd[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    int seg = 0;
    while (seg < 8 && v > kSegmentEnd[seg])
        seg++;
    if (seg == 8)
        return uint8_t(0x7F ^ mask);
    // Segments 0 and 1 have the same step of 2. For v = 100 the segment is 2 and the mantissa (100
    // >> 2) & 15 = 9, so the code is 0x29 ^ 0xD5 = 0xFC.
    int mantissa = (v >> (seg == 0 ? 1 : seg)) & 0x0F;
    return uint8_t((seg << 4 | mantissa) ^ mask);
}

constexpr uint8_t UlawFromUniform(int v) // v: 14-bit uniform value
{
    uint8_t mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > 8159)
        v = 8159;
    // The bias makes every segment end one below a power of two, so a shift yields the mantissa: v
    // = 100 becomes 133, segment 2, mantissa 0, code 0xDF.
    v += 33;
    constexpr int kSegmentEnd[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
    int seg = 0;
    while (seg < 8 && v > kSegmentEnd[seg])
        seg++;
    // Reached at full scale: 8159 + 33 = 8192 lies past the last end and takes the outermost code,
    // 0x80 or 0x00.
    if (seg == 8)
        return uint8_t(0x7F ^ mask);
    int mantissa = (v >> (seg + 1)) & 0x0F;
    return uint8_t((seg << 4 | mantissa) ^ mask);
}

constexpr int16_t AlawExpand(uint8_t code)
{
    int a = code ^ 0x55;
    int seg = (a & 0x70) >> 4;
    int t = (a & 0x0F) << 4;
    // Adds half a step to land mid-interval; higher segments also restore the leading bit, 0x100.
    // Code 0xFC gives (144 + 264) << 1 = 816, the middle of samples 800 to 831.
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return int16_t((a & 0x80) ? t : -t);
}

constexpr int16_t UlawExpand(uint8_t code)
{
    int u = ~code & 0xFF;
    // 0x84 is the encoder's bias of 33 on the 16-bit scale; it is added before the shift and taken
    // off after. Code 0xDF gives (132 << 2) - 132 = 396.
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

// Encoder tables are indexed by the uniform value's two's-complement bit pattern.
constexpr auto kAlawEncode = [] {
    std::array<uint8_t, 8192> t{};
    // Negative values fill the upper half: -1 is stored at index 0x1FFF, where (sample >> 3) &
    // 0x1FFF finds it.
    for (int v = -4096; v < 4096; v++)
        t[v & 0x1FFF] = AlawFromUniform(v);
    return t;
}();

constexpr auto kUlawEncode = [] {
    std::array<uint8_t, 16384> t{};
    for (int v = -8192; v < 8192; v++)
        t[v & 0x3FFF] = UlawFromUniform(v);
    return t;
}();

constexpr auto kAlawDecode = [] {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = AlawExpand(uint8_t(c));
    return t;
}();

constexpr auto kUlawDecode = [] {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = UlawExpand(uint8_t(c));
    return t;
}();

static_assert(AlawFromUniform(0) == 0xD5 && AlawFromUniform(-1) == 0x55);
static_assert(UlawFromUniform(0) == 0xFF);
static_assert(AlawExpand(0xD5) == 8 && AlawExpand(0x55) == -8);
static_assert(AlawExpand(0xAA) == 32256 && AlawExpand(0x00) == -5504);
static_assert(UlawExpand(0xFF) == 0 && UlawExpand(0x7F) == 0);
static_assert(UlawExpand(0x80) == 32124 && UlawExpand(0x00) == -32124);

// The wide steps take the lowest bits of a loaded integer as the first element in memory. Other
// hosts run the pairwise loops for the whole block, with the same result.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Four samples to four codes per step: one 8-byte load, four lookups, one 4-byte store.
template <int Shift, int Mask, bool Swapped, size_t N>
void EncodeWith(const std::array<uint8_t, N> &table, const int16_t *samples, size_t n, uint8_t *payload)
{
    constexpr int a = Swapped ? 1 : 0; // byte of the earlier sample of a pair
    size_t i = 0;
    if constexpr (kLittleEndian) {
        for (; i + 4 <= n; i += 4) {
            uint64_t v;
            // memcpy lets the buffers have any alignment.
            std::memcpy(&v, samples + i, sizeof v);
            const uint32_t c0 = table[(int16_t(v) >> Shift) & Mask];
            const uint32_t c1 = table[(int16_t(v >> 16) >> Shift) & Mask];
            const uint32_t c2 = table[(int16_t(v >> 32) >> Shift) & Mask];
            const uint32_t c3 = table[(int16_t(v >> 48) >> Shift) & Mask];
            const uint32_t out = c0 << (8 * a) | c1 << (8 * (1 - a)) | c2 << (16 + 8 * a) |
                                 c3 << (16 + 8 * (1 - a));
            std::memcpy(payload + i, &out, sizeof out);
        }
    }
    // Takes the pairs left over. With n = 7 the wide step does samples 0 to 3, this loop 4 and 5,
    // and sample 6 is dropped.
    for (; i + 1 < n; i += 2) {
        payload[i + a] = table[(samples[i] >> Shift) & Mask];
        payload[i + 1 - a] = table[(samples[i + 1] >> Shift) & Mask];
    }
}

// Four codes (two payload words, little-endian) to four samples packed the same way.
template <int a>
inline uint64_t Expand4(const std::array<int16_t, 256> &table, uint32_t q)
{
    // The uint16_t cast stops a negative sample's sign extension from overwriting the samples
    // above it.
    const uint64_t s0 = uint16_t(table[(q >> (8 * a)) & 0xFF]);
    const uint64_t s1 = uint16_t(table[(q >> (8 * (1 - a))) & 0xFF]);
    const uint64_t s2 = uint16_t(table[(q >> (16 + 8 * a)) & 0xFF]);
    const uint64_t s3 = uint16_t(table[(q >> (16 + 8 * (1 - a))) & 0xFF]);
    return s0 | s1 << 16 | s2 << 32 | s3 << 48;
}

// Eight codes to eight samples per step: one 8-byte load, eight lookups, two stores.
template <bool Swapped>
void DecodeWith(const std::array<int16_t, 256> &table, const uint8_t *payload, size_t words,
                int16_t *samples)
{
    constexpr int a = Swapped ? 1 : 0;
    const size_t n = 2 * words;
    size_t i = 0;
    if constexpr (kLittleEndian) {
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, payload + i, sizeof v);
            const uint64_t lo = Expand4<a>(table, uint32_t(v));
            const uint64_t hi = Expand4<a>(table, uint32_t(v >> 32));
            std::memcpy(samples + i, &lo, sizeof lo);
            std::memcpy(samples + i + 4, &hi, sizeof hi);
        }
    }
    // n is even, so pairs come out exactly: 5 words are one wide step and one pair.
    for (; i < n; i += 2) {
        samples[i] = table[payload[i + a]];
        samples[i + 1] = table[payload[i + 1 - a]];
    }
}

} // namespace

uint8_t AlawEncodeSample(int16_t sample) { return kAlawEncode[(sample >> 3) & 0x1FFF]; }
uint8_t UlawEncodeSample(int16_t sample) { return kUlawEncode[(sample >> 2) & 0x3FFF]; }
int16_t AlawDecodeCode(uint8_t code) { return kAlawDecode[code]; }
int16_t UlawDecodeCode(uint8_t code) { return kUlawDecode[code]; }

void G711EncodeBlock(G711Law law, bool swapped, const int16_t *samples, size_t n, uint8_t *payload)
{
    // The laws need separate instantiations because their shift, mask and table size differ; the
    // decode tables share one type, so there the law only selects the table.
    if (law == G711Law::A)
        swapped ? EncodeWith<3, 0x1FFF, true>(kAlawEncode, samples, n, payload)
                : EncodeWith<3, 0x1FFF, false>(kAlawEncode, samples, n, payload);
    else
        swapped ? EncodeWith<2, 0x3FFF, true>(kUlawEncode, samples, n, payload)
                : EncodeWith<2, 0x3FFF, false>(kUlawEncode, samples, n, payload);
}

void G711DecodeBlock(G711Law law, bool swapped, const uint8_t *payload, size_t words, int16_t *samples)
{
    const auto &table = law == G711Law::A ? kAlawDecode : kUlawDecode;
    if (swapped)
        DecodeWith<true>(table, payload, words, samples);
    else
        DecodeWith<false>(table, payload, words, samples);
}

} // namespace qelvano::voice
