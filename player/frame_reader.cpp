#include "player/frame_reader.h"

#include <optional>

#include "format/bytes.h"
#include "format/find_frame.h"
#include "format/frame_header.h"

namespace qelvano::player {

int64_t LocateKeyFrame(ReadHandle &file, int64_t offset, std::span<uint8_t> buffer,
                       const std::atomic<bool> *stop, LocatedFrame *found)
{
    if (!file.Seek(offset))
        return 0;
    for (;;) {
        if (stop && !stop->load(std::memory_order_relaxed))
            return 0;
        const size_t got = file.Read(buffer.data(), buffer.size());
        if (got < kMinSearchRead)
            return 0;
        const ptrdiff_t p = format::FindFrame(buffer.first(got), true);
        if (p < 0)
            continue;
        // The frame starts p bytes into the chunk just read: move back to it.
        if (!file.SeekBy(int64_t(p) - int64_t(got)))
            return 0;
        if (found) {
            found->sync = format::SyncAt(buffer.data() + p);
            found->timestamp = format::ReadU32(buffer.data() + p + 4);
        }
        return file.Tell();
    }
}

int64_t SkipFrame(ReadHandle &file, std::span<uint8_t> buffer, uint32_t &runningTimestamp,
                  bool *key)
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
                            nullptr, &located);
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
