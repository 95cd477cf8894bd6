/*
 * Finds 00 00 01 prefixes and moves single bits in and out of byte buffers, with a bit position
 * that runs on from call to call.
 */
#include "tools/elementary/start_codes.h"

#include <cstring>
#include <utility>

namespace qelvano::elementary {

size_t NextStartCode(std::span<const uint8_t> bytes, size_t from)
{
    const size_t n = bytes.size();
    const uint8_t *b = bytes.data();
    // The search looks for the 01 that ends a prefix, so it begins two bytes in, where b[i - 2]
    // cannot fall before from.
    size_t i = from + 2;
    while (i < n) {
        const void *q = std::memchr(b + i, 0x01, n - i);
        if (!q)
            return n;
        i = size_t(static_cast<const uint8_t *>(q) - b);
        if (b[i - 1] == 0 && b[i - 2] == 0)
            return i - 2;
        ++i;
    }
    return n;
}

uint32_t BitReader::Bits(int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t bit = 0;
        if (pos_ / 8 < bytes_.size())
            bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        else
            overrun_ = true;
        v = v << 1 | bit;
        ++pos_;
    }
    return v;
}

uint32_t BitReader::Ue()
{
    int zeros = 0;
    while (!Bit()) {
        if (overrun_ || ++zeros > 31) {
            overrun_ = true;
            return 0;
        }
    }
    // Bits 00101 give zeros = 2, then 3 + 1 = 4.
    return zeros ? ((1u << zeros) - 1 + Bits(zeros)) : 0;
}

int32_t BitReader::Se()
{
    uint32_t k = Ue();
    // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
}

void BitWriter::Put(uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= uint8_t(((value >> i) & 1u) << (7 - bits_ % 8));
        ++bits_;
    }
}

std::vector<uint8_t> BitWriter::Take()
{
    Put(0, 1);
    while (bits_ % 8)
        Put(1, 1);
    return std::move(bytes_);
}

} // namespace qelvano::elementary
