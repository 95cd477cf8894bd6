/*
 * Reads video frames for a review in file order: Begin positions the link at a key frame, then
 * each Next returns one frame until null. Next depends on the handle, buffer and previous offset
 * that Begin sets up.
 */
#include "player/review_link.h"

#include "format/frame_header.h"
#include "player/file_player.h"
#include "player/read_frame.h"

namespace qelvano::player {

ReviewLink::ReviewLink(FilePlayer &player) : player_(player) {}

uint32_t ReviewLink::Origin() const { return player_.FirstTimestamp(); }

std::optional<engine::ReviewSource::Key> ReviewLink::KeyAtOrBefore(uint32_t elapsed)
{
    const std::optional<KeyFrameMap::Around> around = player_.KeysAround(elapsed);
    if (!around || !around->atOrBefore)
        return std::nullopt;
    const KeyFrame *k = &*around->atOrBefore;
    const std::optional<KeyFrame> first = player_.FirstKey();
    return Key{k->offset, k->timestamp, first && first->offset == k->offset};
}

bool ReviewLink::Begin(const Key &key)
{
    // The handle stays open between reviews, so a later Begin only seeks.
    if (!file_.IsOpen() && !file_.Open(player_.Path().c_str()))
        return false;
    if (buffer_.empty())
        buffer_.resize(kFrameBufferSize);
    // An offset kept from an earlier review would make a search after damage start there instead
    // of near this key.
    previous_ = -1;
    return file_.Seek(key.offset);
}

format::FrameNodePtr ReviewLink::Next()
{
    if (!file_.IsOpen() || buffer_.empty())
        return nullptr;
    for (;;) {
        const ReadFrameResult frame = ReadFrame(file_, buffer_, reading_, previous_);
        // A frame with an empty body (0) ends the review just as -1 does.
        if (frame.bodySize <= 0)
            return nullptr;
        previous_ = frame.offset;
        const format::FrameDescriptor d = format::ReadDescriptor(buffer_.data());
        if (int32_t(d.videoLength) <= 0)
            continue; // sound: a review is silent
        // Counts only the video payload, so bytes behind it stay out of the node.
        const uint32_t length = uint32_t(d.PayloadOffset()) + d.videoLength;
        const uint32_t flags = frame.resynchronised ? format::kFrameResync : 0;
        return format::MakeFrameNode(buffer_.data(), length, flags);
    }
}

bool ReviewLink::Seek(engine::SeekTarget target, uint32_t keyLimit)
{
    return player_.SeekToTarget(target, keyLimit) == QELVANO_OK;
}

} // namespace qelvano::player
