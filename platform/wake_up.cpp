#include "platform/wake_up.h"

#include "platform/timed_wait.h"

namespace qelvano::platform {

namespace {
std::atomic<uint64_t> delivered{0};
}

bool WakeUp::Wait(Ticket ticket, uint32_t timeoutMs)
{
    if (count_.load(std::memory_order_seq_cst) != ticket)
        return true;
    if (timeoutMs == 0)
        return false;
    detail::TimedWait wait(timeoutMs, lock_, changed_);
    std::unique_lock guard(lock_);
    // Counted in before the last look: a Notify after it sees the waiter and takes the
    // lock, which this thread holds until it sleeps.
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    const bool notified =
        wait.Until(guard, [&] { return count_.load(std::memory_order_seq_cst) != ticket; });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    if (notified)
        delivered.fetch_add(1, std::memory_order_relaxed);
    return notified;
}

void WakeUp::Notify(uint32_t reason)
{
    // The change that is notified was made before this look: either the owner's look
    // after its Prepare sees it, or this look sees the owner's interest.
    if ((interest_.load(std::memory_order_seq_cst) & reason) == 0)
        return;
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) == 0)
        return;
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

uint64_t WakeUp::Delivered() { return delivered.load(std::memory_order_relaxed); }

} // namespace qelvano::platform
