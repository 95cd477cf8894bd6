// Little-endian field writer over a caller's buffer, for the ASF object layouts.
// The caller sizes the buffer; every layout here is of fixed, known size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qelvano::asf {

using Guid = std::array<uint8_t, 16>; // in the byte order in which it is stored

class ByteWriter {
public:
    explicit ByteWriter(uint8_t *at) : start_(at), at_(at) {}

    void U8(uint8_t v) { *at_++ = v; }
    void U16(uint16_t v)
    {
        at_[0] = uint8_t(v);
        at_[1] = uint8_t(v >> 8);
        at_ += 2;
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            *at_++ = uint8_t(v >> (8 * i));
    }
    void U64(uint64_t v)
    {
        for (int i = 0; i < 8; i++)
            *at_++ = uint8_t(v >> (8 * i));
    }
    void Id(const Guid &g) { Bytes(g.data(), g.size()); }
    void Bytes(const void *p, size_t n)
    {
        if (n)
            std::memcpy(at_, p, n);
        at_ += n;
    }
    void Zeros(size_t n)
    {
        std::memset(at_, 0, n);
        at_ += n;
    }

    size_t Written() const { return size_t(at_ - start_); }
    uint8_t *At() const { return at_; }

private:
    uint8_t *start_;
    uint8_t *at_;
};

} // namespace qelvano::asf
