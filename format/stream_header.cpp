/*
 * Reads and writes the stream header field by field at fixed little-endian offsets, so the
 * struct's memory layout never matters. Parsing goes by the size of the buffer, while serializing
 * goes by the version field through Size(). Parsing does not judge the content; magic and version
 * are checked by separate calls.
 */
#include "format/stream_header.h"

#include <algorithm>
#include <cstring>

namespace qelvano::format {

bool MagicMatches(const uint8_t *bytes)
{
    // The comparison stops at the zero byte: bytes 14 and 15 are not examined.
    return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

bool StreamHeader::MagicMatches() const { return format::MagicMatches(magic); }

void StreamHeader::SetMagic()
{
    std::memset(magic, 0, sizeof magic);
    std::memcpy(magic, kMagic, sizeof kMagic);
}

StreamHeader ParseStreamHeader(std::span<const uint8_t> b)
{
    StreamHeader h;
    // Too few bytes give a header of zeros, which a caller can tell by VersionKnown() being false
    // for version 0.
    if (b.size() < kStreamHeaderV1Size)
        return h;
    const uint8_t *p = b.data();
    std::memcpy(h.magic, p, kMagicSize);
    h.version = ReadU32(p + 16);
    h.videoCodec = ReadU32(p + 20);
    h.secondCodec = ReadU32(p + 24);
    h.width = ReadU16(p + 28);
    h.height = ReadU16(p + 30);
    h.audioCodec = ReadU16(p + 32);
    h.hasAudio = ReadU16(p + 34);
    h.channels = ReadU16(p + 36);
    h.audioBitRate = ReadU16(p + 38);
    h.sampleRate = ReadU32(p + 40);
    h.frameCount = ReadU32(p + 44);
    h.firstTimestamp = ReadU32(p + 48);
    h.lastTimestamp = ReadU32(p + 52);
    h.reserved56 = ReadU32(p + 56);
    // The buffer size decides here, not the version: a version 1 header at the front of a longer
    // buffer gets these fields from the 12 bytes that follow it.
    if (b.size() >= kStreamHeaderV2Size) {
        h.firstCarried = ReadU32(p + 60);
        h.lastCarried = ReadU32(p + 64);
        h.reserved68 = ReadU32(p + 68);
    }
    return h;
}

size_t SerializeStreamHeader(const StreamHeader &h, std::span<uint8_t> out)
{
    uint8_t b[kStreamHeaderV2Size];
    std::memcpy(b, h.magic, kMagicSize);
    WriteU32(b + 16, h.version);
    WriteU32(b + 20, h.videoCodec);
    WriteU32(b + 24, h.secondCodec);
    WriteU16(b + 28, h.width);
    WriteU16(b + 30, h.height);
    WriteU16(b + 32, h.audioCodec);
    WriteU16(b + 34, h.hasAudio);
    WriteU16(b + 36, h.channels);
    WriteU16(b + 38, h.audioBitRate);
    WriteU32(b + 40, h.sampleRate);
    WriteU32(b + 44, h.frameCount);
    WriteU32(b + 48, h.firstTimestamp);
    WriteU32(b + 52, h.lastTimestamp);
    WriteU32(b + 56, h.reserved56);
    WriteU32(b + 60, h.firstCarried);
    WriteU32(b + 64, h.lastCarried);
    WriteU32(b + 68, h.reserved68);
    // The full 72-byte image is built locally first, so that cutting it short is one copy: version
    // 1 into 72 bytes writes 60, and version 2 into 64 bytes writes 64. Bytes of out past the
    // count stay untouched.
    size_t n = std::min(h.Size(), out.size());
    std::memcpy(out.data(), b, n);
    return n;
}

} // namespace qelvano::format
