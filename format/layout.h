// A binary layout described once for both directions. A layout is a function template
// that names each field with its offset and width:
//
//   template <class Io, class Record>
//   void Fields(const Io &io, Record &r)
//   {
//       io.U32(4, r.timestamp);
//       io.U16(12, r.audioLength);
//   }
//
// Walked with a FieldReader it fills a record (Record deduced non-const) from bytes; with
// a FieldWriter it writes a record (deduced const) into bytes. Every field is little-
// endian; a member of another width or signedness than its field is converted (a 16-bit
// field kept in a 32-bit member, a signed length), as a cast would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/bytes.h"

namespace qelvano::format {

class FieldReader final {
public:
    explicit FieldReader(const uint8_t *bytes) : bytes_(bytes) {}

    template <class T>
    void U16(size_t at, T &field) const
    {
        field = T(ReadU16(bytes_ + at));
    }
    template <class T>
    void U32(size_t at, T &field) const
    {
        field = T(ReadU32(bytes_ + at));
    }
    template <size_t N>
    void Bytes(size_t at, uint8_t (&field)[N]) const
    {
        std::memcpy(field, bytes_ + at, N);
    }

private:
    const uint8_t *bytes_;
};

class FieldWriter final {
public:
    explicit FieldWriter(uint8_t *bytes) : bytes_(bytes) {}

    template <class T>
    void U16(size_t at, const T &field) const
    {
        WriteU16(bytes_ + at, uint16_t(field));
    }
    template <class T>
    void U32(size_t at, const T &field) const
    {
        WriteU32(bytes_ + at, uint32_t(field));
    }
    template <size_t N>
    void Bytes(size_t at, const uint8_t (&field)[N]) const
    {
        std::memcpy(bytes_ + at, field, N);
    }

private:
    uint8_t *bytes_;
};

} // namespace qelvano::format
