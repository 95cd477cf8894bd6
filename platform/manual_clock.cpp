// The manual test clock: a 64-bit count of milliseconds that only Advance moves (the
// millisecond clock reads its low 32 bits), and the waits registered with it.
//
// Locks: a waiter registers and unregisters under the clock's lock without holding its
// own; Advance and the removal of the clock take a waiter's lock under the clock's lock,
// so that a waiter between its look at the clock and its wait cannot miss the wake-up,
// and the waiter (which unregisters under the clock's lock) stays alive meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/no_destructor.h"
#include "platform/testing.h"
#include "platform/timed_wait.h"

namespace qelvano::platform {

namespace {

struct ManualClockState {
    std::atomic<uint64_t> now{0};

    mutable std::mutex lock;
    mutable std::condition_variable parked; // a waiter registered
    detail::ManualAlarm *alarms = nullptr;  // every registered wait

    // Registered waits whose deadline has not come. Under `lock`.
    size_t Sleepers() const
    {
        size_t count = 0;
        for (const detail::ManualAlarm *alarm = alarms; alarm; alarm = alarm->next)
            count += !alarm->ended.load(std::memory_order_relaxed);
        return count;
    }

    // Ends the waits for which `due` holds and wakes them. Under `lock`.
    template <typename Due>
    void Wake(Due due)
    {
        for (detail::ManualAlarm *alarm = alarms; alarm; alarm = alarm->next) {
            if (alarm->ended.load(std::memory_order_relaxed) || !due(*alarm))
                continue;
            alarm->ended.store(true, std::memory_order_release);
            // Taking the waiter's lock orders this after its last look at the clock.
            { std::lock_guard waiter(*alarm->lock); }
            alarm->wakeup->notify_all();
        }
    }
};

ManualClockState &Manual()
{
    static NoDestructor<ManualClockState> state;
    return *state;
}

} // namespace

namespace detail {

constinit std::atomic<bool> manualClockInstalled{false};

bool ManualReading(uint32_t &now)
{
    if (!ManualClockInstalled())
        return false;
    ManualClockState &manual = Manual();
    now = static_cast<uint32_t>(manual.now.load(std::memory_order_acquire));
    return true;
}

void TimedWait::Register(std::mutex &lock)
{
    ManualClockState &manual = Manual();
    {
        std::lock_guard guard(manual.lock);
        if (!manualClockInstalled.load(std::memory_order_relaxed))
            return;
        alarm_.lock = &lock;
        alarm_.wakeup = &wakeup_;
        alarm_.deadline = manual.now.load(std::memory_order_relaxed) + timeoutMs_;
        alarm_.next = manual.alarms;
        manual.alarms = &alarm_;
        registered_ = true;
    }
    manual.parked.notify_all();
}

void TimedWait::Unregister()
{
    ManualClockState &manual = Manual();
    std::lock_guard guard(manual.lock);
    for (ManualAlarm **link = &manual.alarms; *link; link = &(*link)->next) {
        if (*link == &alarm_) {
            *link = alarm_.next;
            break;
        }
    }
}

} // namespace detail

namespace testing {

ManualClock::ManualClock(uint32_t start)
{
    ManualClockState &manual = Manual();
    std::lock_guard guard(manual.lock);
    manual.now.store(start, std::memory_order_relaxed);
    detail::manualClockInstalled.store(true, std::memory_order_release);
}

ManualClock::~ManualClock()
{
    // Waits still registered run out now: their clock is gone.
    ManualClockState &manual = Manual();
    std::lock_guard guard(manual.lock);
    detail::manualClockInstalled.store(false, std::memory_order_release);
    manual.Wake([](const detail::ManualAlarm &) { return true; });
}

uint32_t ManualClock::Now() const
{
    return static_cast<uint32_t>(Manual().now.load(std::memory_order_acquire));
}

void ManualClock::Advance(uint32_t ms)
{
    ManualClockState &manual = Manual();
    std::lock_guard guard(manual.lock);
    const uint64_t now = manual.now.load(std::memory_order_relaxed) + ms;
    manual.now.store(now, std::memory_order_release);
    manual.Wake([now](const detail::ManualAlarm &alarm) { return now >= alarm.deadline; });
}

uint32_t ManualClock::AdvanceToNextWait()
{
    ManualClockState &manual = Manual();
    std::lock_guard guard(manual.lock);
    const uint64_t now = manual.now.load(std::memory_order_relaxed);
    uint64_t next = UINT64_MAX;
    for (const detail::ManualAlarm *alarm = manual.alarms; alarm; alarm = alarm->next)
        if (!alarm->ended.load(std::memory_order_relaxed))
            next = std::min(next, alarm->deadline);
    if (next == UINT64_MAX)
        return 0;
    const uint64_t to = std::max(next, now);
    manual.now.store(to, std::memory_order_release);
    manual.Wake([to](const detail::ManualAlarm &alarm) { return to >= alarm.deadline; });
    return uint32_t(to - now);
}

size_t ManualClock::Sleepers() const
{
    ManualClockState &manual = Manual();
    std::lock_guard guard(manual.lock);
    return manual.Sleepers();
}

bool ManualClock::WaitForSleepers(size_t n, uint32_t realLimitMs) const
{
    ManualClockState &manual = Manual();
    std::unique_lock guard(manual.lock);
    return manual.parked.wait_for(guard, std::chrono::milliseconds(realLimitMs),
                                  [&] { return manual.Sleepers() >= n; });
}

} // namespace testing

} // namespace qelvano::platform
