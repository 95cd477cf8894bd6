// ITU-T G.726 ADPCM at 16, 24, 32 and 40 kbit/s (2 to 5 bits per code), with 16-bit
// linear samples: the encoder takes sample >> 2 as the standard's 14-bit uniform PCM,
// the decoder gives the reconstructed signal limited to 14 bits, shifted left by 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvano::voice {

// The standard's state variables, each held as a 32-bit integer. DQ1..DQ6 and SR1, SR2
// are in the standard's 11-bit floating-point form (sign-extended).
struct G726State {
    int32_t sampleFormat; // 0: 16-bit linear, the only format
    int32_t codeBits;     // 2, 3, 4 or 5
    int32_t a[2];         // A1, A2
    int32_t ap;
    int32_t b[6];         // B1..B6
    int32_t dms;
    int32_t dml;
    int32_t dq[6];        // DQ1..DQ6
    int32_t pk[2];        // PK1, PK2
    int32_t sr[2];        // SR1, SR2
    int32_t td;
    int32_t yl;
    int32_t yu;
};
static_assert(sizeof(G726State) == 104);

void G726Reset(G726State &state, int codeBits);

// n samples through the encoder, one code per byte out.
void G726EncodeBlock(G726State &state, const int16_t *samples, size_t n, uint8_t *codes);
// n codes through the decoder.
void G726DecodeBlock(G726State &state, const uint8_t *codes, size_t n, int16_t *samples);

} // namespace qelvano::voice
