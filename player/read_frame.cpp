#include "player/read_frame.h"

#include <optional>

#include "format/frame_header.h"
#include "player/frame_reader.h"

namespace qelvano::player {

ReadFrameResult ReadFrame(platform::ReadHandle &file, std::span<uint8_t> buffer,
                          const std::atomic<bool> &reading, int64_t previousFrame)
{
    using namespace format;
    ReadFrameResult result;
    if (buffer.size() < kDescriptorSize + kLongHeaderSize)
        return result;
    uint8_t *const frame = buffer.data() + kDescriptorSize;
    const std::span<uint8_t> frameSpace = buffer.subspan(kDescriptorSize);

    int64_t at = file.Tell();
    if (at < 0 || file.Read(frame, kShortHeaderSize) != kShortHeaderSize)
        return result;
    std::optional<FrameHeader> h;
    if (SyncAt(frame) == kShortSync)
        h = ParseValidFrameHeader({frame, kShortHeaderSize});
    if (!h) {
        const size_t rest = kLongHeaderSize - kShortHeaderSize;
        if (file.Read(frame + kShortHeaderSize, rest) != rest)
            return result;
        if (SyncAt(frame) == kLongSync)
            h = ParseValidFrameHeader({frame, kLongHeaderSize});
    }
    // Where a search after damage begins when no frame was read before this one.
    int64_t resyncFrom = at;
    for (;;) {
        if (!h) {
            LocatedFrame located;
            const int64_t from = previousFrame >= 0 ? previousFrame + 1 : resyncFrom;
            at = ResyncKeyFrame(file, from, frameSpace, &reading, &located);
            if (at == 0)
                return result;
            result.resynchronised = true;
            const size_t n = located.sync == kShortSync ? kShortHeaderSize : kLongHeaderSize;
            if (file.Read(frame, n) != n)
                return result;
            h = ParseValidFrameHeader({frame, n});
            if (!h)
                return result;
        }
        // A frame larger than the buffer, or one that runs past the end of the file, is
        // damage like a bad header (a frame the search finds always fits and is whole).
        const int64_t body = h->BodyLength();
        const size_t headerLength = h->HeaderLength();
        if (body >= 0 && int64_t(headerLength) + body <= int64_t(frameSpace.size()) &&
            file.Read(frame + headerLength, size_t(body)) == size_t(body)) {
            WriteDescriptor(DescribeFrame(*h), buffer.data());
            result.bodySize = body;
            result.recordLength = uint32_t(kDescriptorSize + headerLength + size_t(body));
            result.offset = at;
            return result;
        }
        if (result.resynchronised)
            return result; // the file changed under the search
        h.reset();
        resyncFrom = at + 1;
    }
}

} // namespace qelvano::player
