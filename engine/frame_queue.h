// FrameQueue: the buffer between a player's reading side and its engine thread. It holds
// copies of video frame records, oldest first; a sound frame rides on the newest video
// frame queued when it arrives (or, with none queued, on the next video frame pushed).
//
// The semaphore wakes the engine thread: one count per video frame pushed, up to its
// maximum of 500. The engine may admit more frames than that (queueReserve +
// bufferFrames reaches 700), so the semaphore is only a wake-up and the queue's length is
// the truth: WaitFrame takes a count when there is one and, when there is none, still
// reports a frame while the queue holds one. No frame pushed beyond the 500th signal is
// ever stranded behind an empty semaphore.
//
// Threads: pushing threads (the file reading thread, host threads of a live stream) and
// the engine thread. Every operation holds the lock only for pointer moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "format/frame_node.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"

namespace qelvano::engine {

class FrameQueue final {
public:
    static constexpr uint32_t kSemaphoreMaximum = 500;

    FrameQueue();
    // Discards every node, the pending sound chain included.
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    // Copies the record into a node. Video: queued at the end (taking the pending sound
    // chain) and the semaphore signalled (a signal beyond the maximum fails; the node is
    // queued all the same). Sound: put at the front of the newest video node's chain, or
    // of the pending chain. 0, or -1 when memory runs out (the queue is unchanged).
    int Push(const uint8_t *record, uint32_t length, uint32_t flags, bool video);
    // The oldest video node with its sound chain, or none. Does not wait. `serial`, when
    // given, receives the number of Clear calls before the node was taken.
    format::FrameNodePtr Pop(uint32_t *serial = nullptr);
    // Discards every video node with its chain and takes the semaphore down to zero. The
    // pending sound chain stays.
    void Clear();
    // The number of Clear calls so far.
    uint32_t Serial();

    // Waits at most timeoutMs until a video frame is there to pop: true at once when the
    // semaphore has a count or the queue holds a frame (see above), else after a signal;
    // false on time-out. A signal without a frame (the engine's stop wake-up) also gives
    // true, and the Pop that follows finds nothing.
    bool WaitFrame(uint32_t timeoutMs);
    // Wakes a WaitFrame.
    void Wake();

    // Video nodes queued; read without the lock.
    uint32_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    platform::Semaphore semaphore_{0, kSemaphoreMaximum};
    std::atomic<uint32_t> count_{0};
    platform::Mutex lock_;
    std::deque<format::FrameNodePtr> video_;
    format::FrameNodePtr pendingSound_; // newest first
    uint32_t serial_ = 0;
};

} // namespace qelvano::engine
