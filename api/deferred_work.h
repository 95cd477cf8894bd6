// DeferredWork: what a port's own decode callback asks of that port (its Stop, its
// close) cannot wait there for the callback's thread to end, so it runs here, on a
// library-internal thread of its own, right after it is posted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace qelvano::api {

class DeferredWork final {
public:
    DeferredWork() = default;
    // Waits for what is still running.
    ~DeferredWork();
    DeferredWork(const DeferredWork &) = delete;
    DeferredWork &operator=(const DeferredWork &) = delete;

    // Starts job on a thread of its own. False (and the job not run) when no thread can
    // be started. A job that throws ends quietly.
    bool Post(std::function<void()> job);
    // Waits until every posted job has ended, those posted by jobs included. On a decode
    // callback's thread it waits for nothing: a job may be waiting for that thread.
    void Drain();
    // Jobs posted and not yet ended.
    size_t Pending();

private:
    void Reap(std::unique_lock<std::mutex> &held);

    std::mutex lock_;
    std::condition_variable ended_;
    size_t running_ = 0;
    std::vector<std::unique_ptr<platform::Thread>> threads_;
};

} // namespace qelvano::api
