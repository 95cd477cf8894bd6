/*
 * Converts frame headers between their bytes and FrameHeader, and derives the 32-byte descriptor
 * that stands in front of a frame record. Each layout is one template, run with a FieldReader or a
 * FieldWriter, so both directions share the same offsets. Parsing checks the byte count here and
 * leaves sync and fields to ReadFrameHeader. The functions that take a bare pointer check no size,
 * so the caller must provide the full length.
 */
#include "format/frame_header.h"

#include <cstring>

#include "format/layout.h"

namespace qelvano::format {

namespace {

// The descriptor in front of every frame record: 32 bytes.
template <class Io, class Descriptor>
void DescriptorFields(const Io &io, Descriptor &d)
{
    io.U32(0, d.kind);
    io.U32(4, d.timestamp);
    io.U32(8, d.carried);
    io.U32(12, d.sequence);
    io.U32(16, d.keyFlag);
    io.U16(20, d.headerLength);
    io.U16(22, d.embeddedLength);
    io.U32(24, d.videoLength);
    io.U32(28, d.audioLength);
}

} // namespace

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> b)
{
    // The size test must come first: it keeps SyncAt from reading four bytes of a smaller buffer.
    // A long sync with only 20 bytes behind it yields no value.
    if (b.size() < kShortHeaderSize ||
        (SyncAt(b.data()) == kLongSync && b.size() < kLongHeaderSize))
        return std::nullopt;
    FrameHeader h;
    if (!ReadFrameHeader(b.data(), h))
        return std::nullopt;
    return h;
}

std::optional<FrameHeader> ParseValidFrameHeader(std::span<const uint8_t> b)
{
    std::optional<FrameHeader> h = ParseFrameHeader(b);
    if (h && !h->Valid())
        return std::nullopt;
    return h;
}

size_t SerializeFrameHeader(const FrameHeader &h, uint8_t *out)
{
    const FieldWriter to(out);
    if (h.form == FrameForm::Short) {
        to.U32(kSyncAt, kShortSync);
        detail::ShortFields(to, h);
        return kShortHeaderSize;
    }
    to.U32(kSyncAt, kLongSync);
    detail::LongFields(to, h);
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
    // Only the low 9 bits of the sequence fit: 513 << 7 is 0x10080, masked to 0x80, which
    // Sequence() reads back as 1.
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
    // Here 0x20 announces an embedded header, while in the short form it is the key bit.
    // FrameSize() then counts 60 more bytes, which SerializeFrameHeader does not write.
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
    d.keyFlag = h.KeyFlag();
    d.headerLength = uint16_t(h.HeaderLength());
    d.embeddedLength = uint16_t(h.EmbeddedLength());
    // A negative length wraps, -1 to 0xFFFFFFFF; FrameNode::VideoPayload casts it back to signed
    // and treats it as no video.
    d.videoLength = uint32_t(h.videoLength);
    d.audioLength = h.audioLength;
    return d;
}

void WriteDescriptor(const FrameDescriptor &d, uint8_t *out)
{
    std::memset(out, 0, kDescriptorSize);
    const FieldWriter to(out);
    DescriptorFields(to, d);
}

FrameDescriptor ReadDescriptor(const uint8_t *in)
{
    FrameDescriptor d;
    const FieldReader from(in);
    DescriptorFields(from, d);
    return d;
}

} // namespace qelvano::format
