// Thread message queues: any thread posts a message to a thread by its ThreadId; the
// thread takes its messages in the order posted, waiting or only looking.
//
// A thread has a queue from its first GetMessage or PeekMessage (or EnsureMessageQueue),
// or from its creation with ThreadOptions::messageQueue, until CloseMessageQueue or its
// end (after a close, its next GetMessage or PeekMessage gives it a new, empty queue). A post fails when the thread has no queue or its queue already holds
// kThreadMessageLimit messages; the caller then keeps whatever the message refers to.
// Messages still queued when a thread ends without closing its queue are dropped, so a
// thread whose messages carry owned records closes its queue itself and frees what it
// gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/thread.h"
#include "platform/wait.h"

namespace qelvano::platform {

struct ThreadMessage {
    uint32_t message = 0;
    uintptr_t first = 0;
    intptr_t second = 0;

    bool operator==(const ThreadMessage &) const = default;
};

// The message that asks a thread to end its message loop.
inline constexpr uint32_t kQuitMessage = 0x0012;
// How many messages a thread's queue holds before posts to it fail.
inline constexpr size_t kThreadMessageLimit = 10000;

// Queues a message for `thread`; returns at once. False: no such thread, the thread has
// no queue, its queue is full, or there is no memory for it. A quit message is kept even
// without memory (it then comes after every message queued). Any thread; never throws,
// so that a stop can post from a destructor.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t first, intptr_t second) noexcept;

enum class GetMessageResult {
    message, // a message other than the quit message
    quit,    // the quit message
    timeout, // nothing came within the time-out
};

// Takes the oldest message of the calling thread's queue, waiting at most `timeoutMs`
// for one.
GetMessageResult GetMessage(ThreadMessage &message, uint32_t timeoutMs = kWaitForever);
// Looks at the oldest message without waiting; `remove` takes it. False: none.
bool PeekMessage(ThreadMessage &message, bool remove);
// Gives the calling thread its queue if it has none.
void EnsureMessageQueue();
namespace detail {
class MessageQueue;
}

// The messages a closed queue still held, taken oldest first. Nothing is copied or
// allocated to hand them back, so a worker on its way out, even out of memory, gets every
// record its messages own.
class LeftMessages final {
public:
    LeftMessages() = default;
    explicit LeftMessages(std::shared_ptr<detail::MessageQueue> queue) noexcept;

    // Takes the oldest message left. False: none.
    bool Take(ThreadMessage &message) noexcept;

private:
    std::shared_ptr<detail::MessageQueue> queue_;
};

// Removes the calling thread's queue, so that posts to it fail from now on, and returns
// what it still held. Empty when it had none. Does not allocate.
LeftMessages CloseMessageQueue() noexcept;

} // namespace qelvano::platform
