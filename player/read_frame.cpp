#include "player/read_frame.h"

#include <cstring>
#include <optional>

#include "format/frame_header.h"
#include "player/frame_reader.h"

namespace qelvano::player {

ReadFrameResult ReadFrame(platform::ReadHandle &file, std::span<uint8_t> buffer,
                          const std::atomic<bool> &reading)
{
    using namespace format;
    ReadFrameResult result;
    if (buffer.size() < kDescriptorSize + kLongHeaderSize)
        return result;
    uint8_t *const frame = buffer.data() + kDescriptorSize;

    if (file.Read(frame, kShortHeaderSize) != kShortHeaderSize)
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
    if (!h) {
        // Damage: search from the start of the bytes just read for the next key frame.
        LocatedFrame located;
        const int64_t at = LocateKeyFrame(file, file.Tell() - int64_t(kLongHeaderSize),
                                          buffer.subspan(kDescriptorSize), &reading, &located);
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

    // A frame that announces more than the buffer holds is refused like a failed read.
    const int64_t body = h->BodyLength();
    const size_t headerLength = h->HeaderLength();
    if (body < 0 || int64_t(headerLength) + body > int64_t(buffer.size() - kDescriptorSize))
        return result;
    if (file.Read(frame + headerLength, size_t(body)) != size_t(body))
        return result;

    WriteDescriptor(DescribeFrame(*h), buffer.data());
    result.bodySize = body;
    result.recordLength = uint32_t(kDescriptorSize + headerLength + size_t(body));
    return result;
}

} // namespace qelvano::player
