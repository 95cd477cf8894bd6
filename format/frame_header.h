// FrameHeader: the short (16-byte) and long (28-byte) per-frame headers of the container,
// and the FrameDescriptor that precedes every frame handed to the playback engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "format/bytes.h"
#include "format/layout.h"

namespace qelvano::format {

inline constexpr uint32_t kShortSync = 0xB2010000; // bytes 00 00 01 B2
inline constexpr uint32_t kLongSync = 0xB3010000;  // bytes 00 00 01 B3
inline constexpr size_t kShortHeaderSize = 16;
inline constexpr size_t kLongHeaderSize = 28;
inline constexpr size_t kEmbeddedHeaderSize = 60; // a version-1 StreamHeader
inline constexpr size_t kDescriptorSize = 32;

enum class FrameForm : uint8_t { Short = 1, Long = 2 };

// The fields of either form as they stand in the file.
struct FrameHeader {
    FrameForm form = FrameForm::Short;
    uint32_t timestamp = 0;  // milliseconds
    uint32_t carried = 0;    // long form, offset 8; carried, not interpreted
    uint32_t flags = 0;      // short: the 16-bit word at 14; long: the word at 12
    uint32_t sequence = 0;   // long form, offset 16 (short form: see Sequence())
    int32_t videoLength = 0; // bytes of video payload
    uint16_t audioLength = 0;
    uint16_t reserved26 = 0; // long form, not read

    size_t HeaderLength() const
    {
        return form == FrameForm::Short ? kShortHeaderSize : kLongHeaderSize;
    }
    bool HasEmbeddedHeader() const { return form == FrameForm::Long && (flags & 0x20); }
    size_t EmbeddedLength() const { return HasEmbeddedHeader() ? kEmbeddedHeaderSize : 0; }
    // Key bit as the descriptor carries it: 0x20 or 0 (short), 1 or 0 (long).
    uint32_t KeyFlag() const { return form == FrameForm::Short ? (flags & 0x20) : (flags & 1); }
    uint32_t Sequence() const { return form == FrameForm::Short ? (flags & 0xFFFF) >> 7 : sequence; }
    // Video plus audio length, in 64 bits so that no file value can overflow it.
    int64_t LengthSum() const { return int64_t(videoLength) + audioLength; }
    // A header is valid when the two lengths add up to more than 0.
    bool Valid() const { return LengthSum() > 0; }
    // Bytes behind the header: embedded header and both payloads.
    int64_t BodyLength() const { return int64_t(EmbeddedLength()) + LengthSum(); }
    int64_t FrameSize() const { return int64_t(HeaderLength()) + BodyLength(); }
    bool IsVideo() const { return videoLength > 0; }
    bool IsKey() const { return IsVideo() && KeyFlag() != 0; }
};

// Where both forms keep their sync and their timestamp.
inline constexpr size_t kSyncAt = 0;
inline constexpr size_t kTimestampAt = 4;

// The 32-bit little-endian value a sync is compared as.
inline uint32_t SyncAt(const uint8_t *p) { return ReadU32(p + kSyncAt); }
// The timestamp of the header at p, of either form.
inline uint32_t TimestampAt(const uint8_t *p) { return ReadU32(p + kTimestampAt); }

namespace detail {

// The two forms' layouts, for the parse below and the serialiser.

// The short form behind its sync: 16 bytes.
template <class Io, class Header>
void ShortFields(const Io &io, Header &h)
{
    io.U32(kTimestampAt, h.timestamp);
    io.U32(8, h.videoLength);
    io.U16(12, h.audioLength);
    io.U16(14, h.flags); // key bit 0x20, sequence in bits 7 to 15
}

// The long form behind its sync: 28 bytes.
template <class Io, class Header>
void LongFields(const Io &io, Header &h)
{
    io.U32(kTimestampAt, h.timestamp);
    io.U32(8, h.carried);
    io.U32(12, h.flags); // key bit 1, embedded header 0x20
    io.U32(16, h.sequence);
    io.U32(20, h.videoLength);
    io.U16(24, h.audioLength);
    io.U16(26, h.reserved26);
}

} // namespace detail

// Reads the header at p of the form its sync names; p must hold that form's header
// length. False, and h as it was, when there is no sync. Validity is not checked.
// Inline: the stream cut takes it for every call with bytes.
inline bool ReadFrameHeader(const uint8_t *p, FrameHeader &h)
{
    const FieldReader from(p);
    switch (SyncAt(p)) {
    case kShortSync:
        h.form = FrameForm::Short;
        detail::ShortFields(from, h);
        return true;
    case kLongSync:
        h.form = FrameForm::Long;
        detail::LongFields(from, h);
        return true;
    default:
        return false;
    }
}

// The same from bytes that may be too few: no value when there is no sync or fewer bytes
// than the form's header length.
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> bytes);
// The same, and no value either when the header is not valid (see FrameHeader::Valid):
// what the frame readers take for a frame.
std::optional<FrameHeader> ParseValidFrameHeader(std::span<const uint8_t> bytes);

// Writes the header in its form; out must hold HeaderLength() bytes. Returns that length.
size_t SerializeFrameHeader(const FrameHeader &header, uint8_t *out);

// Builders for writers (recording, test content).
FrameHeader MakeShortHeader(uint32_t timestamp, int32_t videoLength, uint16_t audioLength,
                            bool key, uint32_t sequence);
FrameHeader MakeLongHeader(uint32_t timestamp, uint32_t carried, int32_t videoLength,
                           uint16_t audioLength, bool key, uint32_t sequence,
                           bool embeddedHeader);

// The 32-byte record prefix, field by field.
struct FrameDescriptor {
    uint32_t kind = 0;          // 1 short form, 2 long form
    uint32_t timestamp = 0;
    uint32_t carried = 0;
    uint32_t sequence = 0;
    uint32_t keyFlag = 0;       // nonzero for a key frame
    uint16_t headerLength = 0;  // 16 or 28
    uint16_t embeddedLength = 0;// 0 or 60 (72 accepted from other writers)
    uint32_t videoLength = 0;
    uint32_t audioLength = 0;

    // Record offset of the payload: descriptor, frame header, embedded header.
    size_t PayloadOffset() const { return kDescriptorSize + headerLength + embeddedLength; }
};

FrameDescriptor DescribeFrame(const FrameHeader &header);
// Zeroes the 32 bytes at out and writes the descriptor into them.
void WriteDescriptor(const FrameDescriptor &descriptor, uint8_t *out);
FrameDescriptor ReadDescriptor(const uint8_t *in);

} // namespace qelvano::format
