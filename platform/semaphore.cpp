/*
 * A count guarded by one mutex: Signal raises it and wakes waiters on the condition variable, and
 * Wait lowers it once it is above zero.
 */
#include "platform/semaphore.h"

#include <algorithm>

#include "platform/timed_wait.h"

namespace qelvano::platform {

Semaphore::Semaphore(uint32_t initial, uint32_t maximum)
    : count_(std::min(initial, std::max<uint32_t>(maximum, 1))),
      maximum_(std::max<uint32_t>(maximum, 1))
{
}

bool Semaphore::Signal(uint32_t count)
{
    {
        std::lock_guard guard(lock_);
        // Compared with the room left, since count_ + count could wrap: with maximum_ 4 and count_
        // 3, a count of 2 is over 1 and fails.
        if (count == 0 || count > maximum_ - count_)
            return false;
        count_ += count;
    }
    if (count == 1)
        available_.notify_one();
    else
        available_.notify_all();
    return true;
}

bool Semaphore::Wait(uint32_t timeoutMs)
{
    detail::TimedWait wait(timeoutMs, lock_, available_);
    std::unique_lock guard(lock_);
    if (!wait.Until(guard, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

uint32_t Semaphore::Count() const
{
    std::lock_guard guard(lock_);
    return count_;
}

} // namespace qelvano::platform
