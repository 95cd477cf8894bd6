#include "player/stream_cut.h"

#include <algorithm>
#include <cstring>

#include "format/frame_header.h"

namespace qelvano::player {

namespace {

// Byte offsets of the fields the cut sizes a frame by.
constexpr size_t kShortVideoAt = 8, kShortAudioAt = 12;
constexpr size_t kLongFlagsAt = 12, kLongVideoAt = 20, kLongAudioAt = 24;
constexpr uint32_t kLongEmbeddedFlag = 0x20;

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

} // namespace

size_t CutFrameSize(const uint8_t *p)
{
    const uint32_t sync = format::SyncAt(p);
    int64_t header, video, audio;
    if (sync == format::kShortSync) {
        header = int64_t(format::kShortHeaderSize);
        video = format::ReadI32(p + kShortVideoAt);
        audio = format::ReadU16(p + kShortAudioAt);
    } else if (sync == format::kLongSync) {
        const bool embedded = format::ReadU32(p + kLongFlagsAt) & kLongEmbeddedFlag;
        header = int64_t(format::kLongHeaderSize + (embedded ? format::kEmbeddedHeaderSize : 0));
        video = format::ReadI32(p + kLongVideoAt);
        audio = format::ReadU16(p + kLongAudioAt);
    } else {
        return 0;
    }
    if (video + audio <= 0)
        return 0;
    const int64_t size = header + (video > 0 ? video : audio);
    // A frame that could never be held is a false sync inside some payload.
    return size <= int64_t(StreamCut::kMaxFrameSize) ? size_t(size) : 0;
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
    // Bytes that do not fit behind the held ones replace them.
    if (held_ + length + kRoom >= kBufferSize)
        held_ = 0;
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
    while (remaining > kHeaderRoom) {
        const size_t size = CutFrameSize(data + q);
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
        if (CutFrameSize(data + q + size) == 0) {
            ++q;
            --remaining;
            continue;
        }
        const auto header = format::ParseFrameHeader({data + q, size});
        uint8_t *record = data + q - kRoom; // the room, or the tail of a delivered frame
        format::WriteDescriptor(format::DescribeFrame(*header), record);
        DeliverFrame(record, uint32_t(size + kRoom), header->KeyFlag() != 0, header->IsVideo());
        q += size;
        remaining -= size;
    }
    return q;
}

void StreamCut::DeliverFrame(uint8_t *record, uint32_t length, bool key, bool video)
{
    sink_.Record(record, length);
    // Waiting for a key frame: everything else goes, sound included.
    if (resync_ && !key)
        return;
    if (video)
        resync_ = !sink_.PushVideo(record, length, resync_);
    else
        sink_.PushAudio(record, length, resync_);
}

} // namespace qelvano::player
