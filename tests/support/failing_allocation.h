// Allocation failure on demand for tests: a program that links failing_allocation.cpp
// replaces operator new so that chosen allocations throw std::bad_alloc. Such a test is a
// binary of its own, since the replacement holds for the whole program.
#pragma once

namespace qelvano::testing {

// Allocation `n` (from 0) of the calling thread fails and, with `every`, each one after
// it too.
void FailAllocation(int n, bool every = false);
// Stops failing the calling thread's allocations. True when the failure asked for was
// reached.
bool StopFailingAllocations();
// Every allocation of every thread fails while `on`.
void FailAllAllocations(bool on);

} // namespace qelvano::testing
