/*
 * Walks a recording from frame header to frame header: a valid header whose frame fits in the file
 * is counted, passed to onFrame and stepped over by its size. Elsewhere the search goes on to the
 * next sync, and the bytes between are added to a damaged stretch. A file that cannot be opened
 * comes back with a reason in error, one too short for a stream header with headerRead false and
 * no error. Testing the header's magic is left to the caller.
 */
#include "tools/info/recording_scan.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

#include "format/find_frame.h"
#include "tools/common/file_check.h"

namespace qelvano::info {
namespace {

// Reads up to count bytes at offset; returns how many were read.
size_t ReadAt(std::ifstream &in, uint64_t offset, uint8_t *out, size_t count)
{
    // A read that met the end of the file leaves the stream failed, and seekg would then do
    // nothing.
    in.clear();
    in.seekg(std::streamoff(offset));
    if (!in)
        return 0;
    in.read(reinterpret_cast<char *>(out), std::streamsize(count));
    return size_t(in.gcount());
}

} // namespace

ScanResult ScanRecording(const std::string &path,
                         const std::function<void(const ScannedFrame &)> &onFrame)
{
    ScanResult r;
    if (std::string problem = tools::InputProblem(path); !problem.empty()) {
        r.error = problem;
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = std::strerror(errno);
        return r;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        r.error = "cannot tell the file's size";
        return r;
    }
    r.fileSize = uint64_t(end);

    uint8_t head[format::kStreamHeaderV2Size] = {};
    const size_t got = ReadAt(in, 0, head, sizeof head);
    if (got < format::kStreamHeaderV1Size)
        return r;
    r.headerRead = true;
    r.header = format::ParseStreamHeader(std::span<const uint8_t>(head, got));

    constexpr size_t kChunk = 1 << 16;
    std::vector<uint8_t> chunk(kChunk);
    uint64_t pos = r.header.Size();
    bool searching = false; // counting skipped bytes of one run
    while (pos < r.fileSize) {
        uint8_t bytes[format::kLongHeaderSize];
        const size_t n = ReadAt(in, pos, bytes, sizeof bytes);
        std::optional<format::FrameHeader> h =
            format::ParseValidFrameHeader(std::span<const uint8_t>(bytes, n));
        if (h) {
            const int64_t size = h->FrameSize();
            // Compared with the bytes left rather than as pos + size, which a broken length might
            // overflow.
            if (uint64_t(size) > r.fileSize - pos) {
                // Either a last frame cut short or a broken length; when another frame
                // follows within the file, it was a broken length.
                r.truncatedOffset = pos;
                r.truncatedHave = r.fileSize - pos;
                r.truncatedSize = size;
            } else {
                searching = false;
                r.truncatedSize = 0;
                const bool video = h->IsVideo();
                r.videoFrames += video;
                r.keyFrames += h->IsKey();
                r.soundFrames += !video;
                r.embeddedHeaders += h->HasEmbeddedHeader();
                if (video) {
                    if (!r.firstVideoTimestamp)
                        r.firstVideoTimestamp = h->timestamp;
                    r.lastVideoTimestamp = h->timestamp;
                }
                if (onFrame)
                    onFrame({pos, *h});
                pos += uint64_t(size);
                continue;
            }
        }
        // Not a frame here: search forward for the next sync.
        uint64_t next = r.fileSize;
        // Starts one byte on, because the frame at pos has just been refused and its sync would be
        // found again.
        for (uint64_t at = pos + 1; at < r.fileSize;) {
            const size_t m = ReadAt(in, at, chunk.data(), kChunk);
            // Past this test m is at least 4, so at moves on by 1 or more and the loop ends. A
            // full chunk of 65536 bytes moves it by 65533.
            if (m < 4)
                break;
            const ptrdiff_t s = format::FindSync(std::span<const uint8_t>(chunk.data(), m));
            if (s >= 0) {
                next = at + uint64_t(s);
                break;
            }
            at += m - 3; // a sync may straddle two chunks
        }
        if (next == r.fileSize && r.truncatedSize) {
            // Nothing follows: the frame at truncatedOffset is the last one, cut short.
            break;
        }
        // If the length ran past the end, the sync found after it shows the length was broken, so
        // the frame counts as damage and not as cut short.
        r.truncatedSize = 0;
        // Refused places in a row share one stretch: 100 bytes of garbage with a false sync at
        // byte 40 add 40 and then 60 to the same entry.
        if (!searching) {
            ++r.skippedRuns;
            searching = true;
            r.damage.push_back({pos, 0, r.lastVideoTimestamp});
        }
        r.skippedBytes += next - pos;
        r.damage.back().bytes += next - pos;
        pos = next;
    }
    if (in.bad())
        r.error = std::strerror(EIO);
    return r;
}

} // namespace qelvano::info
