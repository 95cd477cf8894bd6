#include "format/frame_node.h"

#include <cstring>
#include <new>

namespace qelvano::format {

FrameNode::~FrameNode()
{
    std::unique_ptr<FrameNode> chain = std::move(next);
    while (chain)
        chain = std::move(chain->next);
}

FrameDescriptor FrameNode::Descriptor() const
{
    if (!record || length < kDescriptorSize)
        return {};
    return ReadDescriptor(record.get());
}

namespace {

std::span<const uint8_t> Within(const FrameNode &node, size_t offset, size_t size)
{
    if (size == 0 || !node.record || offset > node.length || size > node.length - offset)
        return {};
    return {node.record.get() + offset, size};
}

} // namespace

std::span<const uint8_t> FrameNode::EmbeddedHeader() const
{
    const FrameDescriptor d = Descriptor();
    if (d.embeddedLength != 60 && d.embeddedLength != 72)
        return {};
    return Within(*this, kDescriptorSize + d.headerLength, d.embeddedLength);
}

std::span<const uint8_t> FrameNode::VideoPayload() const
{
    const FrameDescriptor d = Descriptor();
    // The video length is signed in the file: a negative one is no video.
    if (int32_t(d.videoLength) <= 0)
        return {};
    return Within(*this, d.PayloadOffset(), d.videoLength);
}

std::span<const uint8_t> FrameNode::AudioPayload() const
{
    // A sound frame's payload starts where a video payload would (a frame carries one
    // of the two); the low 16 bits of the length are used.
    const FrameDescriptor d = Descriptor();
    return Within(*this, d.PayloadOffset(), d.audioLength & 0xFFFF);
}

FrameNodePtr MakeFrameNode(const uint8_t *record, uint32_t length, uint32_t flags) noexcept
{
    const size_t size = FrameCopySize(length);
    FrameNodePtr node;
    try {
        node = std::make_unique<FrameNode>();
        node->record = std::make_unique_for_overwrite<uint8_t[]>(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    if (length)
        std::memcpy(node->record.get(), record, length);
    std::memset(node->record.get() + length, 0, size - length);
    node->length = length;
    node->flags = flags;
    return node;
}

} // namespace qelvano::format
