// Mutexes: plain and recursive, both taken without time limit, and OrderedMutex, a mutex
// with a rank. Everything locks them through std::lock_guard / std::unique_lock, so that
// no lock is left held on an early return.
//
// The ranks are the lock order of docs/threading.md: a thread takes ranked locks in
// rising rank only (a recursive one again at its own rank). Builds with
// QELVANO_LOCK_ORDER_CHECK (debug and test builds) keep each thread's held ranks and
// abort, naming both locks, when a lock is taken out of order; they also count every
// acquisition, for the hand-over counts of tests and benchmarks. Other builds pay
// nothing for the ranks.
#pragma once

#include <cstdint>
#include <mutex>

namespace qelvano::platform {

using Mutex = std::mutex;
// May be taken again by the thread that holds it; released after as many unlocks.
using RecursiveMutex = std::recursive_mutex;

// Outermost first. Locks of one rank are never held together (but for a recursive one).
enum class LockRank : uint8_t {
    kPortTable = 10,     // the port table's slot changes
    kPlayerEngine = 20,  // a player's engine changes and its Play
    kPlayerSeek = 22,    // a file player's seek walk
    kPlayerControl = 24, // a player's play controls
    kPlayerFeed = 30,    // a file player's push and seek hand-over; a stream player's input
    kRecording = 40,     // a player's ASF and native recording state
    kAsfWriter = 42,     // an ASF writer's file
    kEngineControl = 50, // an engine's set-up, start and reconfiguration steps
    kDecoderControl = 52, // a decoder's worker thread and codec set-up
    kEngineClear = 54,   // an engine's queue clear (a seek) and the serial it moves to
    kEngineQueue = 60,   // a frame queue
    kPicture = 62,       // a decoder's codec, its picture buffers and the presented picture
    kInbox = 64,         // a decode worker's frames, requests and waits
    kDisplay = 66,       // a display surface
    kLeaf = 90,          // guards a few words; nothing is taken or called under it
};

class OrderedMutex final {
public:
    OrderedMutex(LockRank rank, const char *name) : rank_(rank), name_(name) {}
    OrderedMutex(const OrderedMutex &) = delete;
    OrderedMutex &operator=(const OrderedMutex &) = delete;

    void lock();
    void unlock();
    bool try_lock();

    // For a condition variable: the lock under the rank (it stays counted as held while
    // the waiter sleeps, which takes no other lock).
    std::mutex &Native() { return mutex_; }
    LockRank Rank() const { return rank_; }
    const char *Name() const { return name_; }

private:
    std::mutex mutex_;
    const LockRank rank_;
    const char *const name_;
};

namespace detail {
void LockOrderAcquire(LockRank rank, const char *name);
void LockOrderRelease(LockRank rank, const char *name);
} // namespace detail

// Ranked lock acquisitions so far in the process (0 unless the check is built in).
uint64_t LockAcquisitions();

#ifdef QELVANO_LOCK_ORDER_CHECK
inline void OrderedMutex::lock()
{
    detail::LockOrderAcquire(rank_, name_);
    mutex_.lock();
}
inline void OrderedMutex::unlock()
{
    mutex_.unlock();
    detail::LockOrderRelease(rank_, name_);
}
inline bool OrderedMutex::try_lock()
{
    if (!mutex_.try_lock())
        return false;
    detail::LockOrderAcquire(rank_, name_);
    return true;
}
#else
inline void OrderedMutex::lock() { mutex_.lock(); }
inline void OrderedMutex::unlock() { mutex_.unlock(); }
inline bool OrderedMutex::try_lock() { return mutex_.try_lock(); }
#endif

} // namespace qelvano::platform
