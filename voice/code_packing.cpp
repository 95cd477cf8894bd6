/*
 * Converts between arrays holding one code per byte and densely packed payload bytes. PackCodes
 * and UnpackCodes pass the codes through a bit accumulator, where held counts the bits waiting in
 * it; the word functions need none, as eight 2-bit codes fill a word exactly. No bits carry over
 * between calls, so each call starts on a byte boundary.
 */
#include "voice/code_packing.h"

#include <cstring>

namespace qelvano::voice {

void PackCodes(const uint8_t *codes, size_t n, int bits, BitOrder order, uint8_t *out, size_t bytes)
{
    uint32_t acc = 0;
    int held = 0;
    size_t written = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (size_t k = 0; k < n && written < bytes; k++) {
        const uint32_t code = codes[k] & mask;
        if (order == BitOrder::LsbFirst) {
            // New codes go in above the held bits: 2-bit codes 1, 2, 3, 0 make 0x39 here, but 0x6C
            // in the MsbFirst branch.
            acc |= code << held;
            held += bits;
            while (held >= 8 && written < bytes) {
                out[written++] = uint8_t(acc);
                acc >>= 8;
                held -= 8;
            }
        } else {
            acc = acc << bits | code;
            held += bits;
            while (held >= 8 && written < bytes) {
                held -= 8;
                out[written++] = uint8_t(acc >> held);
            }
            acc &= (1u << held) - 1;
        }
    }
    // Fewer than 8 bits are left here. MsbFirst moves them to the top of the byte, so a final
    // 3-bit code 5 becomes 0xA0.
    if (written < bytes && held > 0)
        out[written++] = uint8_t(order == BitOrder::LsbFirst ? acc : acc << (8 - held));
    if (written < bytes)
        std::memset(out + written, 0, bytes - written);
}

void UnpackCodes(const uint8_t *in, size_t n, int bits, BitOrder order, uint8_t *codes)
{
    uint32_t acc = 0;
    int held = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (size_t k = 0; k < n; k++) {
        // At most one byte is fetched per code, so bits must not exceed 8.
        if (held < bits) {
            acc = order == BitOrder::LsbFirst ? acc | uint32_t(*in++) << held : acc << 8 | *in++;
            held += 8;
        }
        if (order == BitOrder::LsbFirst) {
            codes[k] = uint8_t(acc & mask);
            acc >>= bits;
        } else {
            codes[k] = uint8_t(acc >> (held - bits) & mask);
            acc &= (1u << (held - bits)) - 1;
        }
        held -= bits;
    }
}

void PackWordCodes(const uint8_t *codes, size_t words, uint8_t *out)
{
    for (size_t i = 0; i < words; i++) {
        const uint8_t *c = codes + 8 * i;
        // The first four codes go to the odd byte, the word's high half: 1, 0, 0, 0, 0, 0, 0, 2 is
        // stored as 0x02, 0x40.
        out[2 * i + 1] = uint8_t((c[0] & 3) << 6 | (c[1] & 3) << 4 | (c[2] & 3) << 2 | (c[3] & 3));
        out[2 * i] = uint8_t((c[4] & 3) << 6 | (c[5] & 3) << 4 | (c[6] & 3) << 2 | (c[7] & 3));
    }
}

void UnpackWordCodes(const uint8_t *in, size_t words, uint8_t *codes)
{
    for (size_t i = 0; i < words; i++) {
        const uint8_t hi = in[2 * i + 1];
        const uint8_t lo = in[2 * i];
        uint8_t *c = codes + 8 * i;
        for (int k = 0; k < 4; k++) {
            c[k] = uint8_t(hi >> (6 - 2 * k) & 3);
            c[k + 4] = uint8_t(lo >> (6 - 2 * k) & 3);
        }
    }
}

} // namespace qelvano::voice
