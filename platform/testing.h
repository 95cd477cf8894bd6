// What tests (and headless tools) use to pick the platform's backends without the
// environment. Not part of the library's public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/backend.h"
#include "platform/virtual/window.h"
#include "platform/window.h"

namespace qelvano::platform::testing {

// Makes `service` the process's window service (what Windows() returns) for the guard's
// lifetime, then restores the one before. Guards nest. Install and remove them only while
// no other thread uses Windows().
class WindowServiceOverride final {
public:
    explicit WindowServiceOverride(WindowService &service);
    ~WindowServiceOverride();
    WindowServiceOverride(const WindowServiceOverride &) = delete;
    WindowServiceOverride &operator=(const WindowServiceOverride &) = delete;

private:
    WindowService *previous_;
};

// A fresh virtual window service, installed as the process's for the guard's lifetime.
class ScopedVirtualWindows final {
public:
    ScopedVirtualWindows() : override_(service_) {}

    VirtualWindowService &operator*() { return service_; }
    VirtualWindowService *operator->() { return &service_; }

private:
    VirtualWindowService service_;
    WindowServiceOverride override_;
};

// Makes RequestedAudioBackend() answer `choice` for the guard's lifetime. Guards nest.
class AudioBackendOverride final {
public:
    explicit AudioBackendOverride(AudioChoice choice);
    ~AudioBackendOverride();
    AudioBackendOverride(const AudioBackendOverride &) = delete;
    AudioBackendOverride &operator=(const AudioBackendOverride &) = delete;

private:
    std::optional<AudioChoice> previous_;
};

// Adds `offsetMs` to every reading of the real millisecond clock for the guard's
// lifetime, so that a test can run it across its wrap. Guards nest.
class ClockOffset final {
public:
    explicit ClockOffset(uint32_t offsetMs);
    ~ClockOffset();
    ClockOffset(const ClockOffset &) = delete;
    ClockOffset &operator=(const ClockOffset &) = delete;

    // The offset that makes the clock read `reading` now, e.g. Towards(0xFFFFFF00).
    static uint32_t Towards(uint32_t reading);

private:
    uint32_t previous_;
};

// Replaces the millisecond clock for the guard's lifetime by a manual one. Guards do not nest.
// While it is installed, Milliseconds() reads it, Sleep(ms) (ms > 0) and every bounded
// wait of the platform layer (Semaphore::Wait, GetMessage, Thread::Wait) end when it has
// been advanced far enough, and signals and posts still wake their waiters at once.
// Install it before the threads it drives start waiting (a wait begun on the real clock
// stays on it); waits still registered when it goes run out at once. The clock counts
// 64 bits inside, so one Advance may pass the 32-bit wrap.
class ManualClock final {
public:
    explicit ManualClock(uint32_t start = 1000);
    ~ManualClock();
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    uint32_t Now() const;
    // Moves the clock forward; wakes every Sleep and bounded wait whose time has come.
    void Advance(uint32_t ms);
    // Moves the clock to the earliest deadline of the waits registered now, and wakes the
    // waits due then. Returns how far it moved: 0 when no wait is registered.
    uint32_t AdvanceToNextWait();
    // Threads now blocked in Sleep or in a bounded wait on this clock (so that a test can
    // advance only once the threads it drives are parked). A wait whose time has come no
    // longer counts.
    size_t Sleepers() const;
    // Waits (real time, at most realLimitMs) until Sleepers() >= n. True when reached.
    bool WaitForSleepers(size_t n, uint32_t realLimitMs = 10000) const;
};

// Makes GetTimerCaps() fail for the guard's lifetime.
class TimerCapsFailure final {
public:
    TimerCapsFailure();
    ~TimerCapsFailure();
    TimerCapsFailure(const TimerCapsFailure &) = delete;
    TimerCapsFailure &operator=(const TimerCapsFailure &) = delete;

private:
    bool previous_;
};

// Forgets every timer period asked for so far (TimerPeriods() starts again from empty).
void ResetTimerRecord();

// For the guard's lifetime, Thread::Create makes `allowed` more threads and then fails,
// as it does when the process reaches its thread limit.
class ThreadCreationLimit final {
public:
    explicit ThreadCreationLimit(int allowed);
    ~ThreadCreationLimit();
    ThreadCreationLimit(const ThreadCreationLimit &) = delete;
    ThreadCreationLimit &operator=(const ThreadCreationLimit &) = delete;
};

} // namespace qelvano::platform::testing
