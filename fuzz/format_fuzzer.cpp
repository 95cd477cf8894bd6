// The container's parsers on arbitrary bytes: the frame search with and without the key
// flag, both frame header forms, the stream header, and the round trips through their
// writers (a field read must be written back unchanged).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/find_frame.h"
#include "format/frame_header.h"
#include "format/stream_header.h"
#include "fuzz/fuzzer.h"

using namespace qelvano::format;

namespace {

// A failed check names its line, then aborts so that the fuzzer keeps the input.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}

// A frame FindFrame returns lies wholly inside the buffer and is a video frame.
void CheckFound(std::span<const uint8_t> bytes, bool keyOnly)
{
    const ptrdiff_t at = FindFrame(bytes, keyOnly);
    if (at < 0)
        return;
    Require(size_t(at) < bytes.size());
    const auto header = ParseFrameHeader(bytes.subspan(size_t(at)));
    Require(header.has_value());
    Require(header->IsVideo());
    if (keyOnly)
        Require(header->IsKey());
    Require(header->FrameSize() <= int64_t(bytes.size() - size_t(at)));
    const ptrdiff_t sync = FindSync(bytes);
    Require(sync >= 0 && sync <= at);
}

void CheckFrameHeader(std::span<const uint8_t> bytes)
{
    const auto header = ParseFrameHeader(bytes);
    Require(ParseValidFrameHeader(bytes).has_value() == (header && header->Valid()));
    if (!header)
        return;
    uint8_t out[kLongHeaderSize] = {};
    const size_t n = SerializeFrameHeader(*header, out);
    Require(n == header->HeaderLength() && n <= bytes.size());
    Require(std::memcmp(out, bytes.data(), n) == 0);

    const FrameDescriptor d = DescribeFrame(*header);
    uint8_t record[kDescriptorSize];
    WriteDescriptor(d, record);
    const FrameDescriptor back = ReadDescriptor(record);
    Require(back.kind == d.kind && back.timestamp == d.timestamp && back.carried == d.carried &&
            back.sequence == d.sequence && back.keyFlag == d.keyFlag &&
            back.headerLength == d.headerLength && back.embeddedLength == d.embeddedLength &&
            back.videoLength == d.videoLength && back.audioLength == d.audioLength);
    Require(d.PayloadOffset() == kDescriptorSize + header->HeaderLength() + header->EmbeddedLength());
}

void CheckStreamHeader(std::span<const uint8_t> bytes)
{
    const StreamHeader h = ParseStreamHeader(bytes);
    if (bytes.size() < kStreamHeaderV1Size)
        return;
    Require(h.MagicMatches() == MagicMatches(bytes.data()));
    uint8_t out[kStreamHeaderV2Size] = {};
    const size_t n = SerializeStreamHeader(h, out);
    Require(n == h.Size());
    // What was read is written back; version-2 fields not read from a short buffer are 0.
    const size_t read = bytes.size() >= kStreamHeaderV2Size ? kStreamHeaderV2Size : kStreamHeaderV1Size;
    const size_t common = std::min(n, read);
    Require(std::memcmp(out, bytes.data(), common) == 0);
    for (size_t i = common; i < n; i++)
        Require(out[i] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    CheckFound(bytes, false);
    CheckFound(bytes, true);
    CheckFrameHeader(bytes);
    CheckStreamHeader(bytes);
    return 0;
}
