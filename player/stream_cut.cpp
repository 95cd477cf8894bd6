#include "player/stream_cut.h"

#include <algorithm>
#include <cstring>

#include "format/frame_header.h"

namespace qelvano::player {

namespace {

constexpr size_t kSyncLength = 4;

// The first position in [from, limit) where a sync's four bytes begin, or limit. Reads
// the bytes up to limit + 3.
size_t NextSync(const uint8_t *bytes, size_t from, size_t limit)
{
    // Both syncs are 00 00 01 Bx: look for the 01 byte, then check the others.
    while (from < limit) {
        const void *hit = std::memchr(bytes + from + 2, 0x01, limit - from);
        if (!hit)
            return limit;
        const size_t at = size_t(static_cast<const uint8_t *>(hit) - bytes) - 2;
        if (bytes[at] == 0 && bytes[at + 1] == 0 && (bytes[at + 3] & 0xFE) == 0xB2)
            return at;
        from = at + 1;
    }
    return limit;
}

// True when the bytes at p, as far as `available` of them are in, cannot begin a frame.
bool NotAFrameStart(const uint8_t *p, size_t available)
{
    if (available < kSyncLength)
        return false;
    const size_t header = HeaderLengthAt(p);
    return header == 0 || (available >= header && CutFrameAt(p).size == 0);
}

} // namespace

size_t HeaderLengthAt(const uint8_t *p)
{
    switch (format::SyncAt(p)) {
    case format::kShortSync:
        return format::kShortHeaderSize;
    case format::kLongSync:
        return format::kLongHeaderSize;
    default:
        return 0;
    }
}

CutFrame CutFrameAt(const uint8_t *p)
{
    format::FrameHeader h;
    if (!format::ReadFrameHeader(p, h) || !h.Valid())
        return {};
    const int64_t video = h.videoLength, audio = h.audioLength;
    const int64_t size =
        int64_t(h.HeaderLength() + h.EmbeddedLength()) + (video > 0 ? video : audio);
    // A frame that could never be held is a false sync inside some payload.
    if (size > int64_t(StreamCut::kMaxFrameSize))
        return {};
    return {size_t(size), video <= 0 || audio == 0};
}

void StreamCut::Input(const uint8_t *data, size_t length)
{
    if (length == 0)
        return;
    if (length <= kDataArea) {
        Append(data, length);
        Cut();
        return;
    }
    // Too long for the data area: pieces that fit behind the held bytes, so that no
    // complete frame in the call is lost.
    while (length > 0) {
        const size_t room = kDataArea - 1 - std::min<size_t>(held_, kDataArea - 1);
        const size_t piece = std::min(length, room > 0 ? room : kDataArea);
        Append(data, piece);
        Cut();
        data += piece;
        length -= piece;
    }
}

void StreamCut::Append(const uint8_t *data, size_t length)
{
    // Bytes that do not fit behind the held ones replace them, and where the chain goes
    // on in them is not known.
    if (held_ + length + kRoom >= kBufferSize) {
        held_ = 0;
        inSync_ = false;
    }
    std::memcpy(buffer_.data() + kRoom + held_, data, length);
    held_ += uint32_t(length);
}

void StreamCut::Cut()
{
    // With no frame start in the held bytes, the scan stops 28 bytes before their end, so
    // a header cut at the end of a call is completed by the next one.
    const size_t q = ExtractFrames(0, held_);
    if (q == 0)
        return;
    uint8_t *data = buffer_.data() + kRoom;
    std::memmove(data, data + q, held_ - q);
    held_ -= uint32_t(q);
}

size_t StreamCut::ExtractFrames(size_t q, size_t remaining)
{
    uint8_t *data = buffer_.data() + kRoom;
    while (remaining > 0) {
        if (inSync_) {
            // A frame starts here. It goes once its own bytes are in, unless the bytes
            // behind it, as far as they are in, show that it does not end where it says.
            if (remaining < kSyncLength)
                break;
            const size_t header = HeaderLengthAt(data + q);
            if (header > remaining)
                break;
            const CutFrame frame = header ? CutFrameAt(data + q) : CutFrame{};
            if (frame.whole && remaining < frame.size)
                break;
            if (frame.whole && !NotAFrameStart(data + q + frame.size, remaining - frame.size)) {
                DeliverFrame(q, frame.size);
                q += frame.size;
                remaining -= frame.size;
                continue;
            }
            // The chain breaks here: only a confirmed frame start brings it back.
            inSync_ = false;
        }
        if (remaining <= kHeaderRoom)
            break;
        const size_t size = CutFrameAt(data + q).size;
        if (size == 0) {
            // On to the next sync that still leaves room for a header behind it.
            const size_t limit = q + remaining - kHeaderRoom;
            const size_t next = NextSync(data, q + 1, limit);
            remaining -= next - q;
            q = next;
            continue;
        }
        // The frame, and the header behind it, have not fully arrived.
        if (remaining <= size || remaining - size < kHeaderRoom)
            break;
        // A frame not followed by a frame start is taken as damaged.
        if (CutFrameAt(data + q + size).size == 0) {
            ++q;
            --remaining;
            continue;
        }
        DeliverFrame(q, size);
        q += size;
        remaining -= size;
        inSync_ = true;
    }
    return q;
}

void StreamCut::DeliverFrame(size_t q, size_t size)
{
    uint8_t *data = buffer_.data() + kRoom;
    const auto header = format::ParseFrameHeader({data + q, size});
    uint8_t *record = data + q - kRoom; // the room, or the tail of a delivered frame
    format::WriteDescriptor(format::DescribeFrame(*header), record);
    const uint32_t length = uint32_t(size + kRoom);
    sink_.Record(record, length);
    // Waiting for a key frame: everything else goes, sound included.
    if (resync_ && header->KeyFlag() == 0)
        return;
    if (header->IsVideo())
        resync_ = !sink_.PushVideo(record, length, resync_);
    else
        sink_.PushAudio(record, length, resync_);
}

} // namespace qelvano::player
