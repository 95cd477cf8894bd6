/*
 * Replaces the global new and delete operators so that a chosen allocation can be made to fail on
 * demand. FailAllocations arms a countdown, each operator new passes through Allocate, which asks
 * ShouldFail first, and StopFailing disarms it. The state is process-wide and atomic, so
 * allocations from different threads draw on the same countdown. Direct malloc calls are not
 * affected.
 */
#include "fuzz/alloc_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qelvano::fuzz {

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> failEvery{false};
std::atomic<int64_t> left{0}; // allocations that succeed before the failing one
std::atomic<uint64_t> failed{0};

bool ShouldFail()
{
    // Returning before the countdown is touched keeps the harness's own allocations from using it
    // up or being failed.
    if (!armed.load(std::memory_order_relaxed) || HarnessAllocations::Active())
        return false;
    // fetch_sub returns the value before the decrement. With FailAllocations(2, false) the calls
    // see 2 and 1 and succeed, then 0 and fail. With every set, the following calls see -1, -2 and
    // so on and fail too, until StopFailing.
    const int64_t before = left.fetch_sub(1, std::memory_order_relaxed);
    if (before > 0)
        return false;
    const bool every = failEvery.load(std::memory_order_relaxed);
    // Two threads can both pass the armed check before the single failure disarms it; the one that
    // sees -1 then succeeds, so just one allocation fails.
    if (before < 0 && !every) // another thread took the single failure
        return false;
    if (!every)
        armed.store(false, std::memory_order_relaxed);
    failed.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void *Allocate(std::size_t size, std::size_t alignment)
{
    if (ShouldFail())
        return nullptr;
    // malloc(0) may return null, which would look like exhausted memory, whereas operator new must
    // return a non-null pointer for size 0.
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void *p = nullptr;
    // posix_memalign reports failure by its return code, not through p. Its memory is released
    // with free like malloc's, which lets every delete below share one implementation.
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void *AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    void *p = Allocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

void FailAllocations(uint32_t succeeding, bool every)
{
    failed.store(0, std::memory_order_relaxed);
    failEvery.store(every, std::memory_order_relaxed);
    left.store(succeeding, std::memory_order_relaxed);
    armed.store(true, std::memory_order_relaxed);
}

// The failure count survives disarming, so it can be read afterwards; the next FailAllocations
// resets it.
void StopFailing()
{
    armed.store(false, std::memory_order_relaxed);
}

uint64_t FailedAllocations() { return failed.load(std::memory_order_relaxed); }

} // namespace qelvano::fuzz

using qelvano::fuzz::Allocate;
using qelvano::fuzz::AllocateOrThrow;

constexpr std::size_t kPlain = alignof(std::max_align_t);

void *operator new(std::size_t size) { return AllocateOrThrow(size, kPlain); }
void *operator new[](std::size_t size) { return AllocateOrThrow(size, kPlain); }
void *operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, std::size_t(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, std::size_t(a)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size, kPlain); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size, kPlain); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return Allocate(size, std::size_t(a));
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return Allocate(size, std::size_t(a));
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// The nothrow forms of delete are called by the language when a constructor throws after a nothrow
// new.
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
