#include "engine/frame_queue.h"

#include <mutex>
#include <utility>

namespace qelvano::engine {

FrameQueue::FrameQueue() = default;

FrameQueue::~FrameQueue()
{
    Clear();
}

int FrameQueue::Push(const uint8_t *record, uint32_t length, uint32_t flags, bool video)
{
    format::FrameNodePtr node = format::MakeFrameNode(record, length, flags);
    if (!node)
        return -1;
    std::lock_guard guard(lock_);
    if (video) {
        node->next = std::move(pendingSound_);
        try {
            video_.push_back(std::move(node));
        } catch (...) {
            // The deque could not grow: give the sound chain back and refuse the frame.
            pendingSound_ = std::move(node->next);
            return -1;
        }
        count_.store(uint32_t(video_.size()), std::memory_order_release);
        semaphore_.Signal();
        return 0;
    }
    format::FrameNodePtr &chain = video_.empty() ? pendingSound_ : video_.back()->next;
    node->next = std::move(chain);
    chain = std::move(node);
    return 0;
}

format::FrameNodePtr FrameQueue::Pop(uint32_t *serial)
{
    std::lock_guard guard(lock_);
    if (serial)
        *serial = serial_;
    if (video_.empty())
        return nullptr;
    format::FrameNodePtr node = std::move(video_.front());
    video_.pop_front();
    count_.store(uint32_t(video_.size()), std::memory_order_release);
    return node;
}

void FrameQueue::Clear()
{
    std::deque<format::FrameNodePtr> discarded;
    {
        std::lock_guard guard(lock_);
        discarded.swap(video_);
        count_.store(0, std::memory_order_release);
        ++serial_;
        while (semaphore_.Wait(0)) {
        }
    }
    // Freed oldest first, outside the lock.
    while (!discarded.empty())
        discarded.pop_front();
}

uint32_t FrameQueue::Serial()
{
    std::lock_guard guard(lock_);
    return serial_;
}

bool FrameQueue::WaitFrame(uint32_t timeoutMs)
{
    if (semaphore_.Wait(0) || Count() > 0)
        return true;
    return semaphore_.Wait(timeoutMs) || Count() > 0;
}

void FrameQueue::Wake()
{
    semaphore_.Signal();
}

} // namespace qelvano::engine
