#include "engine/frame_queue.h"

#include <mutex>
#include <new>
#include <optional>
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
    // The nodes are freed oldest first outside the lock, from a deque made before the
    // lock is taken. Making one allocates; without memory for it they are freed under the
    // lock instead, since Clear runs in the destructor and must not throw.
    std::optional<std::deque<format::FrameNodePtr>> discarded;
    try {
        discarded.emplace();
    } catch (const std::bad_alloc &) {
    }
    {
        std::lock_guard guard(lock_);
        if (discarded)
            discarded->swap(video_);
        else
            video_.clear();
        count_.store(0, std::memory_order_release);
        ++serial_;
    }
    if (discarded)
        while (!discarded->empty())
            discarded->pop_front();
}

uint32_t FrameQueue::Serial()
{
    std::lock_guard guard(lock_);
    return serial_;
}

} // namespace qelvano::engine
