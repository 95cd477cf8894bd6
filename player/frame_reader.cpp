#include "player/frame_reader.h"

#include <algorithm>
#include <optional>

#include "format/bytes.h"
#include "format/find_frame.h"
#include "format/frame_header.h"

namespace qelvano::player {

namespace {

// The first part of a chunk that is read; each further part is twice as long.
constexpr size_t kFirstPart = 8192;

} // namespace

// A frame FindFrame finds in a leading part of the chunk is the one it finds in the whole:
// the first sync of the part is the chunk's first, and every step of the chain that fits
// the part passes the same checks with the chunk's greater length.
ChunkSearch SearchChunk(ReadHandle &file, std::span<uint8_t> buffer, bool keyOnly, uint64_t *read)
{
    ChunkSearch result;
    size_t part = std::min(kFirstPart, buffer.size());
    for (;;) {
        const size_t want = part - result.length;
        const size_t got = file.Read(buffer.data() + result.length, want);
        result.length += got;
        if (read)
            *read += got;
        const bool whole = part == buffer.size() || got < want;
        if (whole && result.length < kMinSearchRead)
            return result; // too short to search
        result.frame = format::FindFrame(buffer.first(result.length), keyOnly);
        if (result.frame >= 0 || whole)
            return result;
        part = std::min(part * 2, buffer.size());
    }
}

int64_t LocateKeyFrame(ReadHandle &file, int64_t offset, std::span<uint8_t> buffer,
                       const std::atomic<bool> *stop, LocatedFrame *found, uint64_t readLimit)
{
    const int64_t chunk = int64_t(buffer.size());
    if (offset < 0 || chunk == 0)
        return 0;
    uint64_t read = 0;
    for (int64_t at = offset;;) {
        if (stop && !stop->load(std::memory_order_relaxed))
            return 0;
        if (readLimit != 0 && read >= readLimit)
            return 0;
        // Chunks wholly inside a hole read as zeros, in which nothing is found: step over
        // them in whole chunks, so that the chunks read are the ones a plain read meets.
        const int64_t data = file.NextData(at);
        if (data < 0)
            return 0; // a hole up to the end: the reads would run out finding nothing
        if (data - at >= chunk)
            at += (data - at) / chunk * chunk;
        if (!file.Seek(at))
            return 0;
        const ChunkSearch c = SearchChunk(file, buffer, true, &read);
        if (c.length < kMinSearchRead)
            return 0;
        if (c.frame < 0) {
            at += int64_t(c.length);
            continue;
        }
        if (!file.Seek(at + c.frame))
            return 0;
        if (found) {
            found->sync = format::SyncAt(buffer.data() + c.frame);
            found->timestamp = format::TimestampAt(buffer.data() + c.frame);
        }
        return at + c.frame;
    }
}

namespace {

// How the scan of one resynchronisation chunk ends: a key frame inside it, or where the
// next chunk must begin (relative to this one) so that nothing is passed over.
struct ChunkScan {
    ptrdiff_t key = -1;
    size_t next = 0;
};

// Walks the chain from every sync of the chunk in turn until one leads to a key frame.
// `capacity` is the largest frame that can be taken; `last` says the chunk ends with
// the file, so that a frame running past its end is damage, not a frame to read whole
// with the next chunk.
ChunkScan ScanChunk(std::span<const uint8_t> chunk, size_t capacity, bool last)
{
    const size_t n = chunk.size();
    ChunkScan result;
    for (size_t from = 0;;) {
        const ptrdiff_t s = format::FindSync(chunk.subspan(from));
        if (s < 0) {
            // A sync may begin in the last three bytes and end in the next chunk.
            result.next = std::max(from, n > 3 ? n - 3 : 0);
            return result;
        }
        const size_t sync = from + size_t(s);
        for (size_t p = sync;;) {
            const size_t left = n - p;
            const uint32_t value = left >= 4 ? format::SyncAt(chunk.data() + p) : 0;
            const size_t headerLength = value == format::kShortSync ? format::kShortHeaderSize
                                                                    : format::kLongHeaderSize;
            if (left < 4 || ((value == format::kShortSync || value == format::kLongSync) &&
                             left < headerLength)) {
                // The chain reaches the chunk's end: go on from this frame.
                result.next = p;
                return result;
            }
            const std::optional<format::FrameHeader> h = format::ParseFrameHeader(chunk.subspan(p));
            if (!h || h->LengthSum() < 0)
                break;
            const int64_t size = h->FrameSize();
            if (size > int64_t(capacity))
                break;
            if (size > int64_t(left)) {
                if (last)
                    break; // it runs past the end of the file
                result.next = p;
                return result;
            }
            if (h->IsKey()) {
                result.key = ptrdiff_t(p);
                return result;
            }
            p += size_t(size); // size >= 16
        }
        from = sync + 1; // the chain broke: scan on from the byte after its sync
    }
}

} // namespace

int64_t ResyncKeyFrame(ReadHandle &file, int64_t offset, std::span<uint8_t> buffer,
                       const std::atomic<bool> *stop, LocatedFrame *found)
{
    if (offset < 0 || buffer.size() < format::kLongHeaderSize)
        return 0;
    for (int64_t at = offset;;) {
        if (stop && !stop->load(std::memory_order_relaxed))
            return 0;
        // Holes of a sparse file read as zeros, which hold no sync: step over them (to
        // two bytes before the data, where a sync's zeros may begin).
        const int64_t data = file.NextData(at);
        if (data < 0)
            return 0;
        if (data - at > 2)
            at = data - 2;
        if (!file.Seek(at))
            return 0;
        const size_t got = file.Read(buffer.data(), buffer.size());
        if (got < format::kShortHeaderSize)
            return 0;
        const bool last = got < buffer.size();
        const ChunkScan scan = ScanChunk(buffer.first(got), buffer.size(), last);
        if (scan.key >= 0) {
            if (!file.Seek(at + scan.key))
                return 0;
            if (found) {
                found->sync = format::SyncAt(buffer.data() + scan.key);
                found->timestamp = format::TimestampAt(buffer.data() + scan.key);
            }
            return at + scan.key;
        }
        if (last || scan.next == 0)
            return 0;
        at += int64_t(scan.next);
    }
}

int64_t SkipFrame(ReadHandle &file, std::span<uint8_t> buffer, uint32_t &runningTimestamp,
                  bool *key, uint64_t resyncLimit)
{
    if (key)
        *key = false;
    if (file.AtEnd())
        return 0;
    int64_t at = file.Tell();
    uint8_t header[format::kLongHeaderSize];
    if (at < 0 || file.Read(header, format::kShortHeaderSize) != format::kShortHeaderSize)
        return 0;
    std::optional<format::FrameHeader> h;
    if (format::SyncAt(header) == format::kShortSync)
        h = format::ParseValidFrameHeader({header, format::kShortHeaderSize});
    if (!h) {
        const size_t rest = format::kLongHeaderSize - format::kShortHeaderSize;
        if (file.Read(header + format::kShortHeaderSize, rest) != rest)
            return 0;
        if (format::SyncAt(header) == format::kLongSync)
            h = format::ParseValidFrameHeader(header);
    }
    if (!h) {
        // Damage: resynchronise at the next key frame, searching from the bytes just read.
        LocatedFrame located;
        at = LocateKeyFrame(file, file.Tell() - int64_t(format::kLongHeaderSize), buffer,
                            nullptr, &located, resyncLimit);
        if (at == 0)
            return 0;
        const size_t n = located.sync == format::kShortSync ? format::kShortHeaderSize
                                                            : format::kLongHeaderSize;
        if (file.Read(header, n) != n)
            return 0;
        h = format::ParseValidFrameHeader({header, n});
        if (!h)
            return 0;
    }
    if (!file.SeekBy(h->BodyLength()))
        return 0;
    if (h->IsKey()) {
        runningTimestamp = h->timestamp;
        if (key)
            *key = true;
    }
    return at;
}

} // namespace qelvano::player
