// Allocation failure on demand: the global operator new (every form) is replaced in the
// programs that link alloc_failure.cpp, so that the library's allocations can be made to
// fail with std::bad_alloc (the nothrow forms return null), on any thread.
#pragma once

#include <cstdint>

namespace qelvano::fuzz {

// The allocation after `succeeding` more that succeed fails; with `every`, so does each
// one after it, until StopFailing().
void FailAllocations(uint32_t succeeding, bool every);
void StopFailing();
// Allocations failed since the last FailAllocations.
uint64_t FailedAllocations();

// The harness's own allocations: on the thread that holds one, none fails. Header-only,
// so that the sessions can mark them also in the targets that do not fail allocations.
class HarnessAllocations {
public:
    HarnessAllocations() { ++depth; }
    ~HarnessAllocations() { --depth; }
    HarnessAllocations(const HarnessAllocations &) = delete;
    HarnessAllocations &operator=(const HarnessAllocations &) = delete;

    static bool Active() { return depth > 0; }

private:
    static inline thread_local int depth = 0;
};

} // namespace qelvano::fuzz
