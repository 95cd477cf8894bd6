// Threads: created running or suspended, waited for without limit or with a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/wait.h"

namespace qelvano::platform {

// A thread's number, unique in the process for its lifetime; 0 is no thread.
using ThreadId = uint32_t;

// The calling thread's number (threads not made by Thread get one at their first call).
ThreadId CurrentThreadId();

struct ThreadOptions {
    // Bytes of stack; 0 is the platform's default. A smaller size than the platform can
    // run on (a 10240-byte stack asked for a worker) is raised to kMinimumStackSize.
    size_t stackSize = 0;
    // The body does not start before Resume().
    bool suspended = false;
    // The thread has its message queue from its creation on, so that messages posted
    // before its body runs are kept (see message_queue.h).
    bool messageQueue = false;
};

class Thread final {
public:
    // The least stack a thread is given: room for the C library, the sanitizers and our
    // own frames, whatever smaller size was asked.
    static constexpr size_t kMinimumStackSize = 256 * 1024;

    // Starts `body` on a new thread (or prepares it, suspended). nullptr when the thread
    // cannot be created.
    static std::unique_ptr<Thread> Create(std::function<void()> body,
                                          const ThreadOptions &options = {});

    // A thread that never ran ends without running its body; a running thread is waited
    // for without limit, except by itself (then it is left to end on its own).
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    ThreadId Id() const;
    // Lets a suspended thread's body start. False when it was not suspended.
    bool Resume();
    // Waits at most `timeoutMs` for the body to return. True when it has. A suspended
    // thread may be resumed by another thread during a bounded wait; an unbounded wait
    // for a suspended thread, or the calling thread's wait for itself, could never end
    // and gives false at once.
    bool Wait(uint32_t timeoutMs = kWaitForever);
    // Whether the body has returned.
    bool Ended() const;
    // The stack size the thread was given, in bytes.
    size_t StackSize() const;

    struct State;

private:
    struct Token {};

public:
    Thread(Token, std::shared_ptr<State> state); // through Create only

private:

    std::shared_ptr<State> state_;
};

} // namespace qelvano::platform
