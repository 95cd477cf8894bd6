/*
 * Reads and writes StreamHeader through two layout templates, one for the first 60 bytes and one
 * for the 12 that version 2 adds. Reading goes by the bytes available, writing by the version
 * field. Neither checks magic or version; MagicMatches and VersionKnown do that.
 */
#include "format/stream_header.h"

#include <algorithm>
#include <cstring>

#include "format/layout.h"

namespace qelvano::format {

namespace {

// The 60 bytes of version 1.
template <class Io, class Header>
void V1Fields(const Io &io, Header &h)
{
    io.Bytes(0, h.magic);
    io.U32(16, h.version);
    io.U32(20, h.videoCodec);
    io.U32(24, h.secondCodec);
    io.U16(28, h.width);
    io.U16(30, h.height);
    io.U16(32, h.audioCodec);
    io.U16(34, h.hasAudio);
    io.U16(36, h.channels);
    io.U16(38, h.audioBitRate);
    io.U32(40, h.sampleRate);
    io.U32(44, h.frameCount);
    io.U32(48, h.firstTimestamp);
    io.U32(52, h.lastTimestamp);
    io.U32(56, h.reserved56);
}

// What version 2 adds behind them, up to 72 bytes.
template <class Io, class Header>
void V2Fields(const Io &io, Header &h)
{
    io.U32(60, h.firstCarried);
    io.U32(64, h.lastCarried);
    io.U32(68, h.reserved68);
}

} // namespace

bool MagicMatches(const uint8_t *bytes)
{
    // The comparison stops at the zero byte: bytes 14 and 15 are not examined.
    return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

bool StreamHeader::MagicMatches() const { return format::MagicMatches(magic); }

void StreamHeader::SetMagic()
{
    // kMagic fills only 14 of the 16 bytes, so clearing first keeps old values out of the last
    // two.
    std::memset(magic, 0, sizeof magic);
    std::memcpy(magic, kMagic, sizeof kMagic);
}

StreamHeader ParseStreamHeader(std::span<const uint8_t> b)
{
    StreamHeader h;
    // Too short a buffer gives a default header, whose version 0 fails VersionKnown().
    if (b.size() < kStreamHeaderV1Size)
        return h;
    const FieldReader from(b.data());
    V1Fields(from, h);
    if (b.size() >= kStreamHeaderV2Size)
        V2Fields(from, h);
    return h;
}

size_t SerializeStreamHeader(const StreamHeader &h, std::span<uint8_t> out)
{
    uint8_t b[kStreamHeaderV2Size];
    const FieldWriter to(b);
    V1Fields(to, h);
    V2Fields(to, h);
    // Both layouts are written to the local buffer, then cut: version 2 into 64 bytes ends after
    // firstCarried.
    const size_t n = std::min(h.Size(), out.size());
    std::memcpy(out.data(), b, n);
    return n;
}

} // namespace qelvano::format
