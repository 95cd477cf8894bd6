/*
 * Turns 16-bit samples into 4-bit codes and back by coding each sample's difference from a running
 * prediction, with a step size that adapts to the codes. The entry points load the caller's state
 * into a Predictor, run it over a sample or a block and store it back, so consecutive calls on one
 * state continue one stream. Encoder and decoder stay in step only because both apply the same
 * delta, clamp and index change for a given code.
 */
#include "voice/ima_adpcm.h"

#include <algorithm>

namespace qelvano::voice {
namespace {

constexpr int16_t kStepTable[kImaMaxStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Small magnitudes (0 to 3) shrink the step slowly and large ones grow it quickly. The sign bit
// plays no part, so the second half repeats the first.
constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

inline int Clamp16(int v) { return std::clamp(v, -32768, 32767); }
inline int ClampIndex(int v) { return std::clamp(v, 0, kImaMaxStepIndex); }

// The difference each code adds at each step index (the sum of step >> 3 and the step's
// halves the magnitude bits select, negated by the sign bit), so that a decoded code
// costs one load instead of the standard's three tests.
struct DeltaTable {
    int32_t delta[kImaMaxStepIndex + 1][16]; // up to 61436 in size

    constexpr DeltaTable() : delta{}
    {
        for (int index = 0; index <= kImaMaxStepIndex; ++index)
            for (int code = 0; code < 16; ++code) {
                const int step = kStepTable[index];
                int vpdiff = step >> 3;
                if (code & 4)
                    vpdiff += step;
                if (code & 2)
                    vpdiff += step >> 1;
                if (code & 1)
                    vpdiff += step >> 2;
                delta[index][code] = code & 8 ? -vpdiff : vpdiff;
            }
    }
};
constexpr DeltaTable kDeltas;

// The working form of the state: plain ints in registers for a block.
struct Predictor {
    // Wider than the stored 16 bits because a prediction plus a delta can overshoot that range
    // before Clamp16.
    int predicted;
    int index;

    explicit Predictor(const ImaState &s) : predicted(s.predicted), index(s.stepIndex) {}
    void Store(ImaState &s) const
    {
        s.predicted = int16_t(predicted);
        s.stepIndex = int8_t(index);
    }

    // Index 0 (step 7), prediction 0 and sample 10 give code 6: 10 - 7 leaves 3, which meets step
    // >> 1 = 3 and leaves 0. The prediction becomes 0 + 7 + 3 = 10 and the index 6.
    uint8_t Encode(int sample)
    {
        const int step = kStepTable[index];
        int diff = sample - predicted;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        // Must add up to the same value as kDeltas for the finished code, or the encoder's
        // prediction drifts from the decoder's.
        int vpdiff = step >> 3;
        if (diff >= step) {
            code |= 4;
            diff -= step;
            vpdiff += step;
        }
        if (diff >= step >> 1) {
            code |= 2;
            diff -= step >> 1;
            vpdiff += step >> 1;
        }
        if (diff >= step >> 2) {
            code |= 1;
            vpdiff += step >> 2;
        }
        predicted = Clamp16(code & 8 ? predicted - vpdiff : predicted + vpdiff);
        index = ClampIndex(index + kIndexTable[code]);
        return uint8_t(code);
    }

    int Decode(int code)
    {
        // The delta belongs to the step before this code, so it is read before the index moves.
        predicted = Clamp16(predicted + kDeltas.delta[index][code]);
        index = ClampIndex(index + kIndexTable[code]);
        return predicted;
    }
};

} // namespace

uint8_t ImaEncodeSample(ImaState &state, int16_t sample)
{
    Predictor p(state);
    uint8_t code = p.Encode(sample);
    p.Store(state);
    return code;
}

int16_t ImaDecodeCode(ImaState &state, uint8_t code)
{
    Predictor p(state);
    int16_t sample = int16_t(p.Decode(code & 0x0F));
    p.Store(state);
    return sample;
}

void ImaEncodeBlock(ImaState &state, const int16_t *samples, size_t n, size_t carried,
                    NibbleOrder order, uint8_t *codes)
{
    Predictor p(state);
    const int firstShift = order == NibbleOrder::HighFirst ? 4 : 0;
    size_t i = 0;
    for (; i + 2 <= carried; i += 2) {
        int first = p.Encode(samples[i]);
        int second = p.Encode(samples[i + 1]);
        // Codes 3 then 10 pack to 0x3A with HighFirst and to 0xA3 with LowFirst.
        codes[i / 2] = uint8_t(first << firstShift | second << (4 - firstShift));
    }
    // Samples past `carried` yield no output but still move the prediction and index that the next
    // block starts from.
    for (; i < n; i++)
        p.Encode(samples[i]);
    p.Store(state);
}

void ImaDecodeBlock(ImaState &state, const uint8_t *codes, size_t bytes, NibbleOrder order,
                    int16_t *samples)
{
    Predictor p(state);
    const int firstShift = order == NibbleOrder::HighFirst ? 4 : 0;
    for (size_t i = 0; i < bytes; i++) {
        samples[2 * i] = int16_t(p.Decode(codes[i] >> firstShift & 0x0F));
        samples[2 * i + 1] = int16_t(p.Decode(codes[i] >> (4 - firstShift) & 0x0F));
    }
    p.Store(state);
}

} // namespace qelvano::voice
