#include "format/find_frame.h"

#include <cstring>

#include "format/bytes.h"
#include "format/frame_header.h"

namespace qelvano::format {

ptrdiff_t FindSync(std::span<const uint8_t> buffer)
{
    // Both syncs are 00 00 01 Bx: look for the 01 byte with memchr, then check its
    // neighbours. The 01 can stand at offsets 2 to size - 2.
    const size_t n = buffer.size();
    if (n < 4)
        return -1;
    const uint8_t *b = buffer.data();
    const uint8_t *end = b + n - 1; // the 01 needs one byte after it
    const uint8_t *q = b + 2;
    while (q < end) {
        q = static_cast<const uint8_t *>(std::memchr(q, 0x01, size_t(end - q)));
        if (!q)
            return -1;
        if (q[-1] == 0 && q[-2] == 0 && (q[1] == 0xB2 || q[1] == 0xB3))
            return q - 2 - b;
        ++q;
    }
    return -1;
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
