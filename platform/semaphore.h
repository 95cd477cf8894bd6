// A counting semaphore with a maximum count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wait.h"

namespace qelvano::platform {

class Semaphore final {
public:
    // `maximum` is at least 1; `initial` is clamped to it.
    Semaphore(uint32_t initial, uint32_t maximum);
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Adds `count` to the count. Fails, changing nothing, when the count would pass the
    // maximum or `count` is 0. Any thread.
    bool Signal(uint32_t count = 1);
    // Takes one count, waiting at most `timeoutMs` for one to be there (0: only looks,
    // kWaitForever: no limit). True when a count was taken. Any thread.
    bool Wait(uint32_t timeoutMs = kWaitForever);
    // The count now (it may change at once).
    uint32_t Count() const;
    uint32_t Maximum() const { return maximum_; }

private:
    mutable std::mutex lock_;
    std::condition_variable available_;
    uint32_t count_;
    const uint32_t maximum_;
};

} // namespace qelvano::platform
