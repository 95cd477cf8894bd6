// G.711 A-law and mu-law: 16-bit samples to 8-bit codes and back, one table lookup per
// sample. The encoders take the 16-bit sample to the law's uniform range by an
// arithmetic shift (13 bits for A-law, 14 for mu-law) before the segment search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvano::voice {

enum class G711Law : uint8_t { A, Mu };

// The law's computation for one sample; the tables are built from these.
uint8_t AlawEncodeSample(int16_t sample);
uint8_t UlawEncodeSample(int16_t sample);
int16_t AlawDecodeCode(uint8_t code);
int16_t UlawDecodeCode(uint8_t code);

// Payload of a G.711 frame: the codes of samples 2i and 2i + 1 fill word i (in sample
// order, or with the two bytes swapped); an odd last sample is dropped. Writes n / 2
// words, i.e. (n / 2) * 2 bytes.
void G711EncodeBlock(G711Law law, bool swapped, const int16_t *samples, size_t n, uint8_t *payload);
// Decodes words payload words into 2 * words samples.
void G711DecodeBlock(G711Law law, bool swapped, const uint8_t *payload, size_t words, int16_t *samples);

} // namespace qelvano::voice
