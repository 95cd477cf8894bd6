#include "format/find_frame.h"

#include "format/frame_header.h"
#include "format/sync_scan.h"

namespace qelvano::format {

ptrdiff_t FindSync(std::span<const uint8_t> buffer)
{
    return ActiveSyncScan()(buffer.data(), buffer.size());
}

ptrdiff_t FindFrame(std::span<const uint8_t> buffer, bool keyOnly)
{
    ptrdiff_t start = FindSync(buffer);
    if (start < 0)
        return -1;
    const int64_t count = int64_t(buffer.size());
    int64_t p = start;
    while (p < count - 16) {
        std::optional<FrameHeader> h = ParseFrameHeader(buffer.subspan(size_t(p)));
        if (!h)
            return -1; // another value, or a long header cut off by the buffer's end
        const int64_t sum = h->LengthSum();
        if (sum < 0)
            return -1;
        // A short form whose lengths add up to 0 is stepped over with its 16 bytes.
        const int64_t size = h->FrameSize();
        if (size > count - p)
            return -1;
        if (h->videoLength > 0 && (!keyOnly || h->KeyFlag()))
            return ptrdiff_t(p);
        p += size; // size >= 16: the walk always moves forward
    }
    return -1;
}

} // namespace qelvano::format
