/*
 * Converts the two per-frame header forms between their little-endian file bytes and one
 * FrameHeader struct, and condenses such a header into the fixed 32-byte descriptor. Parsing picks
 * the form from the sync word, and serializing picks it from the form field, so a parsed header is
 * written back in the form it came in. The functions share no state and work on the caller's
 * buffers; the writers and ReadDescriptor do not check the buffer size.
 */
#include "format/frame_header.h"

#include <cstring>

#include "format/bytes.h"

namespace qelvano::format {

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> b)
{
    // The sync and the timestamp sit at the same offsets in both forms, so 16 bytes are enough to
    // read them before the form is known. The long form then needs its own check: 20 bytes that
    // begin with a long sync give no value.
    if (b.size() < kShortHeaderSize)
        return std::nullopt;
    const uint8_t *p = b.data();
    FrameHeader h;
    h.timestamp = ReadU32(p + 4);
    switch (SyncAt(p)) {
    case kShortSync:
        h.form = FrameForm::Short;
        h.videoLength = ReadI32(p + 8);
        h.audioLength = ReadU16(p + 12);
        h.flags = ReadU16(p + 14);
        return h;
    case kLongSync:
        if (b.size() < kLongHeaderSize)
            return std::nullopt;
        h.form = FrameForm::Long;
        h.carried = ReadU32(p + 8);
        h.flags = ReadU32(p + 12);
        h.sequence = ReadU32(p + 16);
        h.videoLength = ReadI32(p + 20);
        h.audioLength = ReadU16(p + 24);
        h.reserved26 = ReadU16(p + 26);
        return h;
    default:
        return std::nullopt;
    }
}

// Filters the plain parse by the length sum, so a header with both lengths 0 is parsed by
// ParseFrameHeader but gives no value here.
std::optional<FrameHeader> ParseValidFrameHeader(std::span<const uint8_t> b)
{
    std::optional<FrameHeader> h = ParseFrameHeader(b);
    if (h && !h->Valid())
        return std::nullopt;
    return h;
}

size_t SerializeFrameHeader(const FrameHeader &h, uint8_t *out)
{
    WriteU32(out + 4, h.timestamp);
    // The short form has no room for carried, sequence or reserved26, so they are dropped; its
    // sequence number travels in the upper bits of flags, of which the low 16 bits are written.
    if (h.form == FrameForm::Short) {
        WriteU32(out, kShortSync);
        WriteU32(out + 8, uint32_t(h.videoLength));
        WriteU16(out + 12, h.audioLength);
        WriteU16(out + 14, uint16_t(h.flags));
        return kShortHeaderSize;
    }
    WriteU32(out, kLongSync);
    WriteU32(out + 8, h.carried);
    WriteU32(out + 12, h.flags);
    WriteU32(out + 16, h.sequence);
    WriteU32(out + 20, uint32_t(h.videoLength));
    WriteU16(out + 24, h.audioLength);
    WriteU16(out + 26, h.reserved26);
    return kLongHeaderSize;
}

FrameHeader MakeShortHeader(uint32_t timestamp, int32_t videoLength, uint16_t audioLength,
                            bool key, uint32_t sequence)
{
    FrameHeader h;
    h.form = FrameForm::Short;
    h.timestamp = timestamp;
    h.videoLength = videoLength;
    h.audioLength = audioLength;
    // The sequence takes bits 7 to 15, so it wraps at 512: sequence 513 with key set gives 0x80 |
    // 0x20 = 0xA0, and Sequence() reads back 1.
    h.flags = ((sequence << 7) & 0xFF80) | (key ? 0x20 : 0);
    return h;
}

FrameHeader MakeLongHeader(uint32_t timestamp, uint32_t carried, int32_t videoLength,
                           uint16_t audioLength, bool key, uint32_t sequence,
                           bool embeddedHeader)
{
    FrameHeader h;
    h.form = FrameForm::Long;
    h.timestamp = timestamp;
    h.carried = carried;
    h.videoLength = videoLength;
    h.audioLength = audioLength;
    // Bit 0x20 only announces an embedded header and adds 60 to FrameSize(); the caller has to
    // supply those bytes behind the 28 of this header.
    h.flags = (key ? 1u : 0u) | (embeddedHeader ? 0x20u : 0u);
    h.sequence = sequence;
    return h;
}

FrameDescriptor DescribeFrame(const FrameHeader &h)
{
    FrameDescriptor d;
    d.kind = h.form == FrameForm::Short ? 1 : 2;
    d.timestamp = h.timestamp;
    d.carried = h.form == FrameForm::Long ? h.carried : 0;
    d.sequence = h.Sequence();
    // The value depends on the form, 0x20 for a short key frame and 1 for a long one, so test it
    // for nonzero rather than for 1.
    d.keyFlag = h.KeyFlag();
    d.headerLength = uint16_t(h.HeaderLength());
    d.embeddedLength = uint16_t(h.EmbeddedLength());
    d.videoLength = uint32_t(h.videoLength);
    d.audioLength = h.audioLength;
    return d;
}

void WriteDescriptor(const FrameDescriptor &d, uint8_t *out)
{
    std::memset(out, 0, kDescriptorSize);
    WriteU32(out + 0, d.kind);
    WriteU32(out + 4, d.timestamp);
    WriteU32(out + 8, d.carried);
    WriteU32(out + 12, d.sequence);
    WriteU32(out + 16, d.keyFlag);
    WriteU16(out + 20, d.headerLength);
    WriteU16(out + 22, d.embeddedLength);
    WriteU32(out + 24, d.videoLength);
    WriteU32(out + 28, d.audioLength);
}

FrameDescriptor ReadDescriptor(const uint8_t *in)
{
    FrameDescriptor d;
    d.kind = ReadU32(in + 0);
    d.timestamp = ReadU32(in + 4);
    d.carried = ReadU32(in + 8);
    d.sequence = ReadU32(in + 12);
    d.keyFlag = ReadU32(in + 16);
    d.headerLength = ReadU16(in + 20);
    d.embeddedLength = ReadU16(in + 22);
    d.videoLength = ReadU32(in + 24);
    d.audioLength = ReadU32(in + 28);
    return d;
}

} // namespace qelvano::format
