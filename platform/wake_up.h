// WakeUp: the one thing a library thread waits on. Each thread that waits owns one;
// whatever may end one of its waits (new work, room, a stop, a changed setting) calls
// Notify after making its change visible. The thread reads a ticket, looks at what it
// waits for, and if that is not there yet waits until a Notify later than the ticket (or
// its time-out):
//
//     for (;;) {
//         const WakeUp::Ticket t = wake.Prepare();
//         if (Ready() || stopping)
//             break;
//         wake.Wait(t, timeoutMs);
//     }
//
// No Notify between Prepare and Wait is lost. Notify costs one atomic add while nobody
// waits, so that a busy thread is not charged for the events it will see anyway.
// Bounded waits follow the millisecond clock, the real one or the manual test clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wait.h"

namespace qelvano::platform {

class WakeUp final {
public:
    using Ticket = uint64_t;

    WakeUp() = default;
    WakeUp(const WakeUp &) = delete;
    WakeUp &operator=(const WakeUp &) = delete;

    // Any reason, as interest and as a reason to notify.
    static constexpr uint32_t kAny = ~0u;

    // The ticket to wait with: read before looking at the condition. `interest` names
    // the reasons (bits chosen by the owner) that may end the coming wait; a Notify for
    // other reasons is not delivered to it.
    Ticket Prepare(uint32_t interest = kAny)
    {
        interest_.store(interest, std::memory_order_seq_cst);
        return count_.load(std::memory_order_seq_cst);
    }
    // Waits until Notify has been called since `ticket` was read, at most `timeoutMs`
    // (kWaitForever: no limit). True when notified. The owning thread only.
    bool Wait(Ticket ticket, uint32_t timeoutMs = kWaitForever);
    // Ends the owner's current or next wait, when it is interested in `reason`. Any
    // thread, with any lock held.
    void Notify(uint32_t reason = kAny);

    // Wake-ups delivered to a waiting thread, for the hand-over counts of tests and
    // benchmarks (relaxed; process-wide).
    static uint64_t Delivered();

private:
    std::atomic<Ticket> count_{0};
    std::atomic<uint32_t> interest_{kAny};
    std::atomic<uint32_t> waiters_{0};
    std::mutex lock_;
    std::condition_variable changed_;
};

} // namespace qelvano::platform
