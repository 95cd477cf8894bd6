// Laying fixed-size codes into payload bytes and taking them out again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvano::voice {

// LsbFirst: stream bit j is bit j % 8 of byte j / 8, each code least significant bit
// first. MsbFirst: stream bit j is bit 7 - j % 8 of byte j / 8, each code most
// significant bit first. Code k occupies stream bits k * bits to k * bits + bits - 1.
enum class BitOrder : uint8_t { LsbFirst, MsbFirst };

// Fills exactly `bytes` bytes with as many of the n codes as fit; bits beyond the last
// code are 0.
void PackCodes(const uint8_t *codes, size_t n, int bits, BitOrder order, uint8_t *out, size_t bytes);
// Takes n codes out of the stream (which must hold n * bits bits).
void UnpackCodes(const uint8_t *in, size_t n, int bits, BitOrder order, uint8_t *codes);

// Eight 2-bit codes per little-endian word, code 8i + k in bits 15 - 2k and 14 - 2k of
// word i.
void PackWordCodes(const uint8_t *codes, size_t words, uint8_t *out);
void UnpackWordCodes(const uint8_t *in, size_t words, uint8_t *codes);

} // namespace qelvano::voice
