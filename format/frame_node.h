// FrameNode: a queued copy of one frame record (FrameDescriptor, recorder frame header,
// optional embedded StreamHeader, payload) with its flags and its chain of attached
// sound frames. The frame queue, the engine thread and both workers hand nodes to each
// other; whoever holds the FrameNodePtr owns the node and its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "format/frame_header.h"

namespace qelvano::format {

// Flag bit 0: the frame follows a discontinuity; the receiver re-anchors its clock.
inline constexpr uint32_t kFrameResync = 1;
// The thread message that carries a node to a worker (first parameter: the node).
inline constexpr uint32_t kFrameMessage = 1000;

// Bytes of the copy buffer for a record of `length` bytes: the record, then 8 to 15 zero
// bytes (decoders may read a little past the end of their input).
constexpr size_t FrameCopySize(uint32_t length) { return (size_t(length) + 15) & ~size_t(7); }

struct FrameNode {
    std::unique_ptr<uint8_t[]> record; // FrameCopySize(length) bytes
    uint32_t length = 0;               // bytes of the record that were copied
    uint32_t flags = 0;                // kFrameResync
    // Video node: its sound frames, newest first. Sound node: the next older sound frame.
    std::unique_ptr<FrameNode> next;

    FrameNode() = default;
    // Frees the chain iteratively, so that a long chain cannot exhaust the stack.
    ~FrameNode();
    FrameNode(const FrameNode &) = delete;
    FrameNode &operator=(const FrameNode &) = delete;

    // The record's descriptor; all zero when the record is shorter than a descriptor.
    FrameDescriptor Descriptor() const;
    // The embedded StreamHeader (60 or 72 bytes), or empty when none is embedded or it
    // does not lie within the record.
    std::span<const uint8_t> EmbeddedHeader() const;
    // The video payload and the sound payload: the descriptor's video length, or the low
    // 16 bits of its sound length, at the payload offset. Each is empty when its length is 0 or
    // it does not lie within the record, so that no consumer reads past the copy.
    std::span<const uint8_t> VideoPayload() const;
    std::span<const uint8_t> AudioPayload() const;
};

using FrameNodePtr = std::unique_ptr<FrameNode>;

// A node holding a copy of `length` bytes of `record` (padded with zeros) and `flags`;
// none when memory runs out.
FrameNodePtr MakeFrameNode(const uint8_t *record, uint32_t length, uint32_t flags) noexcept;

// A node carried through a thread message: released into the message's first parameter
// by the sender, taken back by the receiver (or by whoever drains the queue).
inline uintptr_t NodeToMessage(FrameNodePtr node) { return reinterpret_cast<uintptr_t>(node.release()); }
inline FrameNodePtr NodeFromMessage(uintptr_t first) { return FrameNodePtr(reinterpret_cast<FrameNode *>(first)); }

} // namespace qelvano::format
