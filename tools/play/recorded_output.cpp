/*
 * Counts the pictures in a finished recording and measures its length from the file alone. The
 * native reader takes both from the recording scan. The ASF reader loads the whole file, walks the
 * header's objects for the packet size and times, then steps through the data packets and counts
 * payloads that begin a picture. Both put the reason into error when the file is not of their
 * kind.
 */
#include "tools/play/recorded_output.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "asf/asf_layout.h"
#include "tools/info/recording_scan.h"

namespace qelvano::play {

namespace {

// Little-endian: bytes 34 12 give 0x1234. It checks no bounds, so callers must know that the bytes
// are there.
uint64_t Le(std::span<const uint8_t> b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

bool GuidAt(std::span<const uint8_t> b, size_t at, const asf::Guid &g)
{
    return at + g.size() <= b.size() && std::equal(g.begin(), g.end(), b.begin() + ptrdiff_t(at));
}

} // namespace

RecordedOutput ReadNativeRecording(const std::string &path)
{
    RecordedOutput r;
    const info::ScanResult scan = info::ScanRecording(path);
    if (!scan.error.empty()) {
        r.error = scan.error;
        return r;
    }
    if (!scan.headerRead || !scan.header.MagicMatches()) {
        r.error = "holds no recording";
        return r;
    }
    r.pictures = scan.videoFrames;
    // Stays 0 when the scan found no timestamp.
    if (scan.firstVideoTimestamp)
        r.durationMs = *scan.lastVideoTimestamp - *scan.firstVideoTimestamp;
    return r;
}

RecordedOutput ReadAsfRecording(const std::string &path)
{
    RecordedOutput r;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const std::span<const uint8_t> b(bytes);
    if (!GuidAt(b, 0, asf::kHeaderObject) || b.size() < asf::kHeaderObjectSize) {
        r.error = "holds no ASF header";
        return r;
    }
    const uint64_t headerSize = Le(b, 16, 8);
    uint64_t packetSize = 0, preroll = 0, playHns = 0;
    for (uint64_t at = asf::kHeaderObjectSize; at + asf::kObjectHeaderSize <= headerSize && at + asf::kObjectHeaderSize <= b.size();) {
        const uint64_t size = Le(b, size_t(at) + 16, 8);
        // An object smaller than its own header is malformed, and a size of 0 would keep the loop
        // in place for ever.
        if (size < asf::kObjectHeaderSize)
            break;
        if (GuidAt(b, size_t(at), asf::kFilePropertiesObject) && at + asf::kFilePropertiesSize <= b.size()) {
            playHns = Le(b, size_t(at) + 64, 8);
            preroll = Le(b, size_t(at) + 80, 8);
            packetSize = Le(b, size_t(at) + 92, 4);
        }
        at += size;
    }
    // The data object follows directly on the header object.
    const size_t data = size_t(headerSize);
    if (!GuidAt(b, data, asf::kDataObject) || packetSize < asf::kMinPacketSize) {
        r.error = "holds no ASF data";
        return r;
    }
    // Whole packets only; a file cut short ends with its last whole one.
    for (size_t p = data + asf::kDataObjectHeaderSize; p + packetSize <= b.size(); p += size_t(packetSize)) {
        const std::span<const uint8_t> packet = b.subspan(p, size_t(packetSize));
        if (packet[0] != asf::kErrorCorrectionFlags || packet[3] != asf::kLengthTypeFlags ||
            packet[4] != asf::kPropertyFlags)
            break; // the index object, or packets of another writer
        // The low six bits hold the number of payloads.
        const size_t payloads = packet[13] & 0x3F;
        size_t at = asf::kPacketHeaderSize;
        for (size_t i = 0; i < payloads && at + asf::kPayloadHeaderSize <= packet.size(); ++i) {
            // The top bit marks a key frame and is not part of the stream number.
            const uint8_t stream = packet[at] & 0x7F;
            const uint64_t offset = Le(packet, at + 2, 4);
            const size_t length = size_t(Le(packet, at + 15, 2));
            // A picture may be split over several payloads, and only its first piece has offset 0:
            // pieces at 0, 1400 and 2800 count as one picture.
            r.pictures += stream == asf::kVideoStream && offset == 0;
            at += asf::kPayloadHeaderSize + length;
        }
    }
    const uint64_t playMs = playHns / asf::kHnsPerMs;
    // The stored play time includes the preroll: 13000 ms with a preroll of 3000 gives 10000. A
    // play time no longer than the preroll gives 0 instead of wrapping round.
    r.durationMs = uint32_t(playMs > preroll ? playMs - preroll : 0);
    return r;
}

} // namespace qelvano::play
