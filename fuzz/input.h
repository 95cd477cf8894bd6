// Reads the fuzzer's bytes as a sequence of small values; past the end every value is 0
// and every slice empty, so a target never needs to check what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qelvano::fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}

    bool Empty() const { return pos_ >= size_; }
    size_t Left() const { return size_ - pos_; }

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }

    // Up to n bytes (fewer when the input ends).
    std::span<const uint8_t> Take(size_t n)
    {
        if (n > Left())
            n = Left();
        std::span<const uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const uint8_t> Rest() { return Take(Left()); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace qelvano::fuzz
