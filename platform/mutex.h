// Mutexes: plain and recursive, both taken without time limit. The standard library's
// types are the portable form of the platform's locks; everything locks them through
// std::lock_guard / std::unique_lock, so that no lock is left held on an early return.
#pragma once

#include <mutex>

namespace qelvano::platform {

using Mutex = std::mutex;
// May be taken again by the thread that holds it; released after as many unlocks.
using RecursiveMutex = std::recursive_mutex;

} // namespace qelvano::platform
