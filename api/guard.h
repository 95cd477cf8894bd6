// The export boundary: no exception leaves a QELVANO_ function.
#pragma once

#include <cstdint>
#include <utility>

namespace qelvano::api {

// Runs body; any exception becomes onFailure. Result codes are int32_t, times uint32_t.
template <class Body>
int32_t Guarded(int32_t onFailure, Body &&body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onFailure;
    }
}

template <class Body>
uint32_t GuardedTime(Body &&body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return 0;
    }
}

} // namespace qelvano::api
