/*
 * Keeps one locked queue per thread and a process-wide registry that maps thread ids to those
 * queues. A post looks the target up in the registry and appends under that queue's own lock,
 * while a thread reaches its own queue through a thread-local record without a lookup. Queues are
 * shared pointers, so one found by a poster outlives its removal from the registry. Closing
 * therefore takes two steps: removal stops new lookups, and the closed flag refuses posters that
 * already hold the queue.
 */
#include "platform/message_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "platform/no_destructor.h"
#include "platform/thread_registry.h"
#include "platform/timed_wait.h"

namespace qelvano::platform {

namespace detail {

class MessageQueue final {
public:
    bool Post(const ThreadMessage &message) noexcept
    {
        {
            std::lock_guard guard(lock_);
            // With 9999 messages queued a post is still accepted; with 10000 it fails.
            if (closed_ || messages_.size() >= kThreadMessageLimit)
                return false;
            try {
                messages_.push_back(message); // may need a new block
            } catch (const std::bad_alloc &) {
                // The quit message must reach a worker even then (it is what its stop
                // waits for): it is kept aside and comes after what is queued.
                if (message.message != kQuitMessage)
                    return false;
                quit_ = message;
            }
        }
        // Notified after the lock is released, so the woken thread need not block on it. One
        // wake-up is enough, since only the owning thread waits here.
        posted_.notify_one();
        return true;
    }

    bool Take(ThreadMessage &message, uint32_t timeoutMs)
    {
        // Declared before the guard, so it is destroyed only after the lock has been released.
        TimedWait wait(timeoutMs, lock_, posted_);
        std::unique_lock guard(lock_);
        if (!wait.Until(guard, [this] { return !messages_.empty() || quit_; }))
            return false;
        return OldestLocked(message, true);
    }

    bool Peek(ThreadMessage &message, bool remove)
    {
        std::lock_guard guard(lock_);
        return OldestLocked(message, remove);
    }

    // Refuses posts from now on; what is queued stays to be taken with Peek.
    void Close() noexcept
    {
        // No waiter needs waking: a queue is closed only by its own thread, which cannot be inside
        // Take then.
        std::lock_guard guard(lock_);
        closed_ = true;
    }

private:
    // The caller holds lock_. The quit message set aside is reached only once the deque is empty:
    // with A and B queued, quit set aside and C posted later, the order is A, B, C, quit.
    bool OldestLocked(ThreadMessage &message, bool remove)
    {
        if (!messages_.empty()) {
            message = messages_.front();
            if (remove)
                messages_.pop_front();
            return true;
        }
        if (!quit_)
            return false;
        message = *quit_;
        if (remove)
            quit_.reset();
        return true;
    }

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<ThreadMessage> messages_;
    std::optional<ThreadMessage> quit_; // a quit message no memory could be found for
    bool closed_ = false;
};

namespace {

struct Registry {
    std::mutex lock;
    std::map<ThreadId, std::shared_ptr<MessageQueue>> queues;

    void Add(ThreadId id, std::shared_ptr<MessageQueue> queue)
    {
        std::lock_guard guard(lock);
        queues[id] = std::move(queue);
    }

    std::shared_ptr<MessageQueue> Find(ThreadId id)
    {
        std::lock_guard guard(lock);
        auto it = queues.find(id);
        // Returns a counted reference, so the caller can use the queue after the registry lock is
        // released.
        return it == queues.end() ? nullptr : it->second;
    }

    void Remove(ThreadId id)
    {
        std::lock_guard guard(lock);
        queues.erase(id);
    }
};

Registry &Queues()
{
    static NoDestructor<Registry> registry;
    return *registry;
}

// The calling thread's number and queue; the queue goes with the thread.
struct CurrentThread {
    ThreadId id = 0;
    std::shared_ptr<MessageQueue> queue;

    // Does nothing after CloseMessageQueue, which leaves the pointer null.
    ~CurrentThread()
    {
        if (queue) {
            queue->Close();
            Queues().Remove(id);
        }
    }
};

// Initial-exec: made with the thread, never allocated on first use (which could only
// abort when memory runs out).
[[gnu::tls_model("initial-exec")]] thread_local CurrentThread current;

CurrentThread &Current()
{
    // 0 means not numbered yet; NewThreadId never returns it. Threads made by Thread::Create are
    // numbered earlier, by BindCurrentThread.
    if (current.id == 0)
        current.id = NewThreadId();
    return current;
}

MessageQueue &CurrentQueue()
{
    CurrentThread &self = Current();
    if (!self.queue) {
        self.queue = std::make_shared<MessageQueue>();
        Queues().Add(self.id, self.queue);
    }
    return *self.queue;
}

} // namespace

ThreadId NewThreadId()
{
    // Relaxed order suffices because only the number itself matters, and it publishes no other
    // data. The loop skips 0 if the counter wraps.
    static std::atomic<ThreadId> next{1};
    ThreadId id;
    do
        id = next.fetch_add(1, std::memory_order_relaxed);
    while (id == 0);
    return id;
}

std::shared_ptr<MessageQueue> OpenMessageQueue(ThreadId id)
{
    // Registered before the thread exists, so posts made while it is still suspended or starting
    // are kept for it.
    auto queue = std::make_shared<MessageQueue>();
    Queues().Add(id, queue);
    return queue;
}

void DropMessageQueue(ThreadId id)
{
    Queues().Remove(id);
}

// Must run on the new thread before anything calls Current(), which would otherwise give it a
// different number. A null queue is fine: CurrentQueue makes one on demand.
void BindCurrentThread(ThreadId id, std::shared_ptr<MessageQueue> queue)
{
    current.id = id;
    current.queue = std::move(queue);
}

} // namespace detail

ThreadId CurrentThreadId()
{
    return detail::Current().id;
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t first, intptr_t second) noexcept
{
    std::shared_ptr<detail::MessageQueue> queue = detail::Queues().Find(thread);
    return queue && queue->Post({message, first, second});
}

GetMessageResult GetMessage(ThreadMessage &message, uint32_t timeoutMs)
{
    if (!detail::CurrentQueue().Take(message, timeoutMs))
        return GetMessageResult::timeout;
    return message.message == kQuitMessage ? GetMessageResult::quit : GetMessageResult::message;
}

bool PeekMessage(ThreadMessage &message, bool remove)
{
    return detail::CurrentQueue().Peek(message, remove);
}

void EnsureMessageQueue()
{
    detail::CurrentQueue();
}

LeftMessages::LeftMessages(std::shared_ptr<detail::MessageQueue> queue) noexcept
    : queue_(std::move(queue))
{
}

bool LeftMessages::Take(ThreadMessage &message) noexcept
{
    // Peek works on a closed queue, because closing refuses only posts.
    return queue_ && queue_->Peek(message, true);
}

LeftMessages CloseMessageQueue() noexcept
{
    detail::CurrentThread &self = detail::Current();
    if (!self.queue)
        return {};
    // A poster that found the queue before this may still add a message until Close; it is then
    // among those handed back. After Close the contents can only shrink.
    detail::Queues().Remove(self.id);
    self.queue->Close();
    return LeftMessages(std::exchange(self.queue, nullptr));
}

} // namespace qelvano::platform
