/*
 * Finds key frames by hopping from header to header, so that the payloads between them stay
 * unread. KeyFrameScanner keeps the offset, and ReadNextKeyFrame skips other frames by their
 * declared size, reads a key frame whole, and searches onward where the chain breaks. Leave hands
 * the offset back to the file.
 */
#include "player/key_frame_scan.h"

#include <optional>
#include <utility>

#include "format/frame_header.h"
#include "player/frame_reader.h"

namespace qelvano::player {

namespace {

// The header at offset as the frame readers take it, read alone.
std::optional<format::FrameHeader> HeaderAt(platform::ReadHandle &file, int64_t at, bool &end)
{
    uint8_t bytes[format::kLongHeaderSize];
    const size_t got = file.ReadAt(at, bytes, sizeof bytes);
    end = got < format::kShortHeaderSize;
    if (!end && format::SyncAt(bytes) == format::kShortSync)
        if (auto h = format::ParseValidFrameHeader({bytes, format::kShortHeaderSize}))
            return h;
    // The long form needs all its bytes: a long header cut short gives no header while end can
    // stay false, so the caller goes on to search.
    if (got == sizeof bytes && format::SyncAt(bytes) == format::kLongSync)
        return format::ParseValidFrameHeader({bytes, got});
    return std::nullopt;
}

} // namespace

ReadFrameResult ReadNextKeyFrame(platform::ReadHandle &file, int64_t from, std::span<uint8_t> buffer,
                                 const std::atomic<bool> &reading)
{
    using namespace format;
    ReadFrameResult result;
    if (buffer.size() < kDescriptorSize + kLongHeaderSize)
        return result;
    const std::span<uint8_t> frameSpace = buffer.subspan(kDescriptorSize);
    int64_t at = from;
    if (at < 0)
        return result;
    for (;;) {
        if (!reading.load(std::memory_order_relaxed))
            return result;
        bool end = false;
        const std::optional<FrameHeader> h = HeaderAt(file, at, end);
        if (h && !h->IsKey()) {
            at += h->FrameSize();
            continue;
        }
        if (h && h->FrameSize() <= int64_t(frameSpace.size())) {
            const size_t size = size_t(h->FrameSize());
            // The frame lands directly behind the space for its descriptor, which is written only
            // once every byte has arrived; a short read counts as damage.
            if (file.ReadAt(at, frameSpace.data(), size) == size) {
                WriteDescriptor(DescribeFrame(*h), buffer.data());
                result.bodySize = h->BodyLength();
                result.recordLength = uint32_t(kDescriptorSize + size);
                result.offset = at;
                return result;
            }
        }
        if (end)
            return result;
        // Damage: the next key frame a chain of frames leads to, from the byte after.
        const int64_t next = ResyncKeyFrame(file, at + 1, frameSpace, &reading);
        if (next <= at)
            return result;
        result.resynchronised = true;
        at = next;
    }
}

ReadFrameResult KeyFrameScanner::Next(platform::ReadHandle &file, std::span<uint8_t> buffer,
                                      const std::atomic<bool> &reading)
{
    if (at_ < 0)
        at_ = file.Tell();
    const ReadFrameResult frame = ReadNextKeyFrame(file, at_, buffer, reading);
    // A frame of 500 bytes at offset 1000 moves at_ to 1500, since recordLength also counts the
    // descriptor. A failed read leaves at_ where it was.
    if (frame.bodySize > 0)
        at_ = frame.offset + int64_t(frame.recordLength - format::kDescriptorSize);
    return frame;
}

void KeyFrameScanner::Leave(platform::ReadHandle &file)
{
    // Clearing at_ makes a second Leave do nothing and the next scan ask the file for its
    // position.
    if (at_ >= 0)
        file.Seek(std::exchange(at_, -1));
}

} // namespace qelvano::player
