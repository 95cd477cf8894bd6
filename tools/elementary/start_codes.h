// The 00 00 01 start code prefix shared by MPEG-4 Part 2 and H.264 Annex B.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qelvano::elementary {

// Offset of the first 00 00 01 prefix at or after from, or bytes.size() when none.
size_t NextStartCode(std::span<const uint8_t> bytes, size_t from);

// Reads bits most significant first, with exp-Golomb codes; past the end it yields
// zeros and sets overrun.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint32_t Bits(int n);
    bool Bit() { return Bits(1) != 0; }
    uint32_t Ue();
    int32_t Se();
    void Skip(int n) { Bits(n); }
    bool overrun() const { return overrun_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0; // in bits
    bool overrun_ = false;
};

// Writes bits most significant first.
class BitWriter {
public:
    void Put(uint32_t value, int n);
    // The bytes written, ended by MPEG-4's next_start_code(): a zero bit, then ones to
    // the byte's end.
    std::vector<uint8_t> Take();

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

} // namespace qelvano::elementary
