// The millisecond clock over CLOCK_MONOTONIC, and sleeping; both follow the manual test
// clock while one is installed.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/testing.h"
#include "platform/timed_wait.h"

namespace qelvano::platform {

namespace {

std::atomic<uint32_t> clockOffset{0};

uint32_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace

uint32_t Milliseconds()
{
    uint32_t manual;
    if (detail::ManualClockInstalled() && detail::ManualReading(manual))
        return manual;
    return MonotonicMilliseconds() + clockOffset.load(std::memory_order_relaxed);
}

void Sleep(uint32_t ms)
{
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    if (!detail::ManualClockInstalled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // Nothing signals a sleep: it ends when the manual clock passes its end.
    std::mutex lock;
    std::condition_variable wakeup;
    detail::TimedWait wait(ms, lock, wakeup);
    std::unique_lock guard(lock);
    wait.Until(guard, [] { return false; });
}

namespace testing {

ClockOffset::ClockOffset(uint32_t offsetMs)
    : previous_(clockOffset.exchange(offsetMs, std::memory_order_relaxed))
{
}

ClockOffset::~ClockOffset()
{
    clockOffset.store(previous_, std::memory_order_relaxed);
}

uint32_t ClockOffset::Towards(uint32_t reading)
{
    return reading - MonotonicMilliseconds();
}

} // namespace testing

} // namespace qelvano::platform
