#include "api/deferred_work.h"

#include <algorithm>
#include <utility>

#include "platform/callback_scope.h"
#include "platform/unwind.h"

namespace qelvano::api {

DeferredWork::~DeferredWork() { Drain(); }

bool DeferredWork::Post(std::function<void()> job)
{
    std::unique_lock held(lock_);
    Reap(held);
    ++running_;
    auto body = [this, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            if (platform::UnwindingThread()) {
                std::lock_guard guard(lock_);
                --running_;
                ended_.notify_all();
                throw;
            }
        }
        std::lock_guard guard(lock_);
        --running_;
        ended_.notify_all();
    };
    // The thread object is stored before its body can take the lock to count itself out.
    std::unique_ptr<platform::Thread> thread;
    try {
        thread = platform::Thread::Create(std::move(body));
    } catch (...) {
    }
    if (!thread) {
        --running_;
        return false;
    }
    threads_.push_back(std::move(thread));
    return true;
}

void DeferredWork::Drain()
{
    if (CallbackPort() >= 0)
        return;
    std::unique_lock held(lock_);
    ended_.wait(held, [this] { return running_ == 0; });
    Reap(held);
}

size_t DeferredWork::Pending()
{
    std::lock_guard guard(lock_);
    return running_;
}

// Frees the threads whose bodies have returned, outside the lock (freeing one waits for
// it to be wholly gone, and it may still be leaving the lock).
void DeferredWork::Reap(std::unique_lock<std::mutex> &held)
{
    auto ended = std::stable_partition(threads_.begin(), threads_.end(),
                                       [](const auto &t) { return !t->Ended(); });
    std::vector<std::unique_ptr<platform::Thread>> done(std::make_move_iterator(ended),
                                                        std::make_move_iterator(threads_.end()));
    threads_.erase(ended, threads_.end());
    held.unlock();
    done.clear();
    held.lock();
}

} // namespace qelvano::api
