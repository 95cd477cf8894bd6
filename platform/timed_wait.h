// Inside the platform layer: the one way every wait of the layer waits on a condition
// variable, so that a bounded wait follows the millisecond clock, the real one or the
// manual test clock while one is installed (see testing::ManualClock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wait.h"

namespace qelvano::platform::detail {

// A wait registered with the manual clock: it ends when the clock reaches `deadline` or
// the clock is removed. The clock notifies `wakeup` under `lock` when either happens.
struct ManualAlarm {
    std::mutex *lock = nullptr;
    std::condition_variable *wakeup = nullptr;
    uint64_t deadline = 0;          // in the manual clock's 64-bit count
    std::atomic<bool> ended{false}; // the deadline has come, or the clock is gone
    ManualAlarm *next = nullptr;    // the clock's list, under its own lock
};

// Whether a manual clock is installed: the one look the real-clock path pays for.
extern std::atomic<bool> manualClockInstalled;

inline bool ManualClockInstalled()
{
    return manualClockInstalled.load(std::memory_order_acquire);
}

// With a manual clock installed, true and its reading in `now`.
bool ManualReading(uint32_t &now);

// One wait of at most `timeoutMs` (0: only looks, kWaitForever: no limit) on `wakeup`,
// which goes with `lock`. Construct it before taking `lock`: with a manual clock installed
// it registers with the clock, which takes the clock's lock, and the clock takes `lock`
// when it advances. Then call Until with `lock` held.
class TimedWait final {
public:
    TimedWait(uint32_t timeoutMs, std::mutex &lock, std::condition_variable &wakeup)
        : timeoutMs_(timeoutMs), wakeup_(wakeup)
    {
        if (timeoutMs != 0 && timeoutMs != kWaitForever && ManualClockInstalled())
            Register(lock);
    }
    ~TimedWait()
    {
        if (registered_)
            Unregister();
    }
    TimedWait(const TimedWait &) = delete;
    TimedWait &operator=(const TimedWait &) = delete;

    // Waits until `ready()` (true) or the time-out has run out (then whatever `ready()`
    // says last). A signal that makes `ready()` true wakes it at once, whatever the clock.
    template <typename Ready>
    bool Until(std::unique_lock<std::mutex> &guard, Ready ready)
    {
        if (timeoutMs_ == kWaitForever) {
            wakeup_.wait(guard, ready);
            return true;
        }
        if (registered_) {
            while (!ready()) {
                if (alarm_.ended.load(std::memory_order_acquire))
                    return ready();
                wakeup_.wait(guard);
            }
            return true;
        }
        return wakeup_.wait_for(guard, std::chrono::milliseconds(timeoutMs_), ready);
    }

private:
    void Register(std::mutex &lock);
    void Unregister();

    const uint32_t timeoutMs_;
    std::condition_variable &wakeup_;
    bool registered_ = false;
    ManualAlarm alarm_;
};

} // namespace qelvano::platform::detail
