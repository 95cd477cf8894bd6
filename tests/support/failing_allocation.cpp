#include "tests/support/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations of the thread that succeed before one fails; negative: none fails.
thread_local int allocationsLeft = -1;
thread_local bool failEvery = false; // after the first failure, every one fails
std::atomic<bool> failAll{false};

} // namespace

namespace qelvano::testing {

void FailAllocation(int n, bool every)
{
    allocationsLeft = n;
    failEvery = every;
}

bool StopFailingAllocations()
{
    const bool reached = allocationsLeft == 0 || (allocationsLeft < 0 && !failEvery);
    allocationsLeft = -1;
    failEvery = false;
    return reached;
}

void FailAllAllocations(bool on) { failAll.store(on, std::memory_order_relaxed); }

} // namespace qelvano::testing

void *operator new(std::size_t size)
{
    if (failAll.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (allocationsLeft == 0) {
        allocationsLeft = failEvery ? 0 : -1;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0)
        --allocationsLeft;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The replaced operator new allocates with malloc, so free is the matching release; the
// compiler, seeing through the replacement, would call it a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
