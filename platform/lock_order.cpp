#include "platform/mutex.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qelvano::platform {

namespace {

std::atomic<uint64_t> acquisitions{0};

} // namespace

#ifdef QELVANO_LOCK_ORDER_CHECK

namespace {

// The ranked locks this thread holds, in the order taken.
struct Held {
    static constexpr int kDepth = 16;
    LockRank rank[kDepth];
    const char *name[kDepth];
    int count = 0;
};

// Initial-exec: a thread's slot is made with the thread, never on first use, where a
// failed allocation could only abort.
[[gnu::tls_model("initial-exec")]] thread_local Held held;

[[noreturn]] void Violation(const char *what, const char *taking, const char *holding)
{
    std::fprintf(stderr, "qelvano: lock order violated: %s %s while holding %s\n", what, taking,
                 holding);
    std::fflush(stderr);
    std::abort();
}

} // namespace

namespace detail {

void LockOrderAcquire(LockRank rank, const char *name)
{
    acquisitions.fetch_add(1, std::memory_order_relaxed);
    if (held.count > 0 && held.rank[held.count - 1] >= rank)
        Violation("taking", name, held.name[held.count - 1]);
    if (held.count == Held::kDepth)
        Violation("taking", name, "too many locks");
    held.rank[held.count] = rank;
    held.name[held.count] = name;
    ++held.count;
}

void LockOrderRelease(LockRank rank, const char *name)
{
    // Locks may be released in any order.
    for (int i = held.count - 1; i >= 0; --i)
        if (held.rank[i] == rank && held.name[i] == name) {
            for (int j = i; j + 1 < held.count; ++j) {
                held.rank[j] = held.rank[j + 1];
                held.name[j] = held.name[j + 1];
            }
            --held.count;
            return;
        }
    Violation("releasing", name, "nothing of that rank");
}

} // namespace detail

#endif

uint64_t LockAcquisitions() { return acquisitions.load(std::memory_order_relaxed); }

} // namespace qelvano::platform
