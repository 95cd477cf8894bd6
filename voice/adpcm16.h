// A 16 kbit/s ADPCM with 2-bit codes on the G.726 16 kbit/s tables, in plain integer
// arithmetic on the full 16-bit sample (codec type 68). Encoder and decoder share the
// state update, so a decoder fed the encoder's codes tracks the encoder exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvano::voice {

struct Adpcm16State {
    int16_t sr1, sr2;   // half the reconstructed signal one and two samples back
    int16_t a1, a2;     // pole predictor coefficients, 2^14 = 1.0
    int16_t b[6];       // zero predictor coefficients B1..B6, 2^13 = 1.0
    int16_t dq[6];      // DQ6, DQ5, ..., DQ1: the last six quantized differences
    int16_t dms, dml;   // short- and long-term averages of F
    int16_t ap;         // speed control
    int16_t yu;         // fast scale factor
    int16_t td;         // tone flag
    int16_t pk1, pk2;   // partial reconstructed signal one and two samples back
    int32_t yl;         // slow scale factor
};

void Adpcm16Reset(Adpcm16State &state);

// n samples through the encoder, one code (0 to 3) per byte. When reconstructed is not
// null it receives the encoder's reconstructed signal SR for each sample.
void Adpcm16EncodeBlock(Adpcm16State &state, const int16_t *samples, size_t n, uint8_t *codes,
                        int16_t *reconstructed = nullptr);
void Adpcm16DecodeBlock(Adpcm16State &state, const uint8_t *codes, size_t n, int16_t *samples);

} // namespace qelvano::voice
