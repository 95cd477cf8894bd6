// Threads over POSIX threads. The thread's state is shared by the Thread object and the
// running thread, so that either may go first.
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/message_queue.h"
#include "platform/testing.h"
#include "platform/thread_registry.h"
#include "platform/timed_wait.h"

namespace qelvano::platform {

struct Thread::State {
    std::function<void()> body;
    ThreadId id = 0;
    std::shared_ptr<detail::MessageQueue> queue;
    size_t stackSize = 0;
    pthread_t handle{};
    bool started = false; // handle is a thread: set by Create once it exists

    std::mutex lock;
    std::condition_variable changed;
    bool released = false;  // may run: created running, or resumed
    bool cancelled = false; // destroyed before it ran: end without the body
    bool ended = false;
};

namespace {

// Threads Create may still make under a testing::ThreadCreationLimit; -1: no limit.
std::atomic<int> creationsLeft{-1};

bool CreationAllowed()
{
    int left = creationsLeft.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (creationsLeft.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

size_t PageRounded(size_t bytes)
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? size_t(page) : 4096;
    return (bytes + unit - 1) / unit * unit;
}

size_t StackFor(size_t asked)
{
    const long platformMinimum = sysconf(_SC_THREAD_STACK_MIN);
    size_t size = std::max(asked, Thread::kMinimumStackSize);
    if (platformMinimum > 0)
        size = std::max(size, size_t(platformMinimum));
    return PageRounded(size);
}

void *Run(void *argument)
{
    // Take over the reference that Create handed to the thread.
    std::unique_ptr<std::shared_ptr<Thread::State>> handed(
        static_cast<std::shared_ptr<Thread::State> *>(argument));
    std::shared_ptr<Thread::State> state = std::move(*handed);
    handed.reset();

    detail::BindCurrentThread(state->id, state->queue);
    bool run;
    {
        std::unique_lock guard(state->lock);
        state->changed.wait(guard, [&] { return state->released || state->cancelled; });
        run = !state->cancelled;
    }
    // The thread counts as ended however the body leaves: by returning, or by a forced
    // unwind (pthread_exit or a cancellation inside a host callback), which must pass.
    struct Ending {
        Thread::State &state;
        ~Ending()
        {
            state.body = nullptr;
            CloseMessageQueue(); // posts to an ended thread fail
            {
                std::lock_guard guard(state.lock);
                state.ended = true;
            }
            state.changed.notify_all();
        }
    } ending{*state};
    if (run)
        state->body();
    return nullptr;
}

} // namespace

Thread::Thread(Token, std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::Create(std::function<void()> body, const ThreadOptions &options)
{
    if (!CreationAllowed())
        return nullptr;
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    state->id = detail::NewThreadId();
    state->released = !options.suspended;
    state->stackSize = options.stackSize ? StackFor(options.stackSize) : 0;
    // Everything that may fail is done before the thread exists: once it runs, nothing
    // may throw and leave it unowned. A Thread whose thread never started waits for none.
    auto thread = std::make_unique<Thread>(Token{}, state);
    auto handed = std::make_unique<std::shared_ptr<State>>(state);
    if (options.messageQueue)
        state->queue = detail::OpenMessageQueue(state->id);

    pthread_attr_t attributes;
    bool created = pthread_attr_init(&attributes) == 0;
    if (created) {
        if (state->stackSize == 0)
            pthread_attr_getstacksize(&attributes, &state->stackSize);
        created = pthread_attr_setstacksize(&attributes, state->stackSize) == 0 &&
                  pthread_create(&state->handle, &attributes, Run, handed.get()) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!created) {
        if (state->queue)
            detail::DropMessageQueue(state->id);
        return nullptr;
    }
    state->started = true;
    static_cast<void>(handed.release()); // the thread owns it now
    return thread;
}

Thread::~Thread()
{
    if (!state_->started)
        return;
    if (pthread_equal(state_->handle, pthread_self())) {
        pthread_detach(state_->handle);
        return;
    }
    {
        std::lock_guard guard(state_->lock);
        if (!state_->released)
            state_->cancelled = true;
    }
    state_->changed.notify_all();
    pthread_join(state_->handle, nullptr);
}

ThreadId Thread::Id() const
{
    return state_->id;
}

bool Thread::Resume()
{
    {
        std::lock_guard guard(state_->lock);
        if (state_->released || state_->cancelled)
            return false;
        state_->released = true;
    }
    state_->changed.notify_all();
    return true;
}

bool Thread::Wait(uint32_t timeoutMs)
{
    if (pthread_equal(state_->handle, pthread_self()))
        return false;
    detail::TimedWait wait(timeoutMs, state_->lock, state_->changed);
    std::unique_lock guard(state_->lock);
    if (!state_->released && timeoutMs == kWaitForever)
        return false;
    return wait.Until(guard, [this] { return state_->ended; });
}

bool Thread::Ended() const
{
    std::lock_guard guard(state_->lock);
    return state_->ended;
}

size_t Thread::StackSize() const
{
    return state_->stackSize;
}

namespace testing {

ThreadCreationLimit::ThreadCreationLimit(int allowed) { creationsLeft = allowed; }
ThreadCreationLimit::~ThreadCreationLimit() { creationsLeft = -1; }

} // namespace testing

} // namespace qelvano::platform
