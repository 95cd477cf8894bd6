// FrameQueue: the buffer between a player's reading side and its engine thread. It holds
// copies of video frame records, oldest first; a sound frame rides on the newest video
// frame queued when it arrives (or, with none queued, on the next video frame pushed).
//
// The queue has no wake-up of its own: the engine's admission notifies the engine thread's
// wake-up for every video frame it queues (engine/admission.h), and the queue's length is
// the truth the engine thread looks at. The engine may admit more frames than the 500 a
// counting semaphore would announce (queueReserve + bufferFrames reaches 700): none is
// ever stranded.
//
// Threads: pushing threads (the file reading thread, host threads of a live stream) and
// the engine thread. Every operation holds the lock only for pointer moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "format/frame_node.h"
#include "platform/mutex.h"

namespace qelvano::engine {

class FrameQueue final {
public:
    FrameQueue();
    // Discards every node, the pending sound chain included.
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    // Copies the record into a node. Video: queued at the end (taking the pending sound
    // chain). Sound: put at the front of the newest video node's chain, or
    // of the pending chain. 0, or -1 when memory runs out (the queue is unchanged).
    int Push(const uint8_t *record, uint32_t length, uint32_t flags, bool video);
    // The oldest video node with its sound chain, or none. Does not wait. `serial`, when
    // given, receives the number of Clear calls before the node was taken.
    format::FrameNodePtr Pop(uint32_t *serial = nullptr);
    // Discards every video node with its chain. The pending sound chain stays.
    void Clear();
    // The number of Clear calls so far.
    uint32_t Serial();

    // Video nodes queued; read without the lock.
    uint32_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> count_{0};
    platform::OrderedMutex lock_{platform::LockRank::kEngineQueue, "frame queue"};
    std::deque<format::FrameNodePtr> video_;
    format::FrameNodePtr pendingSound_; // newest first
    uint32_t serial_ = 0;
};

} // namespace qelvano::engine
