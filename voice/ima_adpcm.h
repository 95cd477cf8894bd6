// IMA/DVI ADPCM: 4-bit codes (bit 3 the sign, bits 2 to 0 the magnitude) with the
// standard step and index tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvano::voice {

inline constexpr int kImaMaxStepIndex = 88;

struct ImaState {
    int16_t predicted;
    int8_t stepIndex; // 0 to kImaMaxStepIndex
};

uint8_t ImaEncodeSample(ImaState &state, int16_t sample);
int16_t ImaDecodeCode(ImaState &state, uint8_t code);

// Order of the two codes in a byte: the earlier one in the high or in the low nibble.
enum class NibbleOrder : uint8_t { HighFirst, LowFirst };

// Runs all n samples through the encoder and packs the codes of the first `carried` of
// them (an even number) two to a byte.
void ImaEncodeBlock(ImaState &state, const int16_t *samples, size_t n, size_t carried,
                    NibbleOrder order, uint8_t *codes);
// Decodes 2 * bytes codes into as many samples.
void ImaDecodeBlock(ImaState &state, const uint8_t *codes, size_t bytes, NibbleOrder order,
                    int16_t *samples);

} // namespace qelvano::voice
