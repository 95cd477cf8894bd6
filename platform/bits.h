// Arithmetic on sizes and codes that every layer shares: a size rounded up to an alignment,
// and a four-character code as the word its bytes make.
#pragma once

#include <cstdint>

namespace qelvano::platform {

// value (>= 0) rounded up to the next multiple of alignment (> 0).
constexpr int32_t AlignUp(int32_t value, int32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// A four-character code as the 32-bit little-endian word its bytes make in file order
// (what Windows calls MAKEFOURCC).
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

} // namespace qelvano::platform
