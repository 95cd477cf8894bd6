// The millisecond clock: a 32-bit count of milliseconds from a fixed point in the past
// (the system's start), monotonic, wrapping to 0 after 2^32 ms (about 49.7 days).
// Readings are compared only through the helpers below, which stay right across the wrap
// as long as the two readings are less than 2^31 ms apart. While a manual test clock is
// installed (platform/testing.h), Milliseconds() and Sleep() follow it instead.
#pragma once

#include <cstdint>

namespace qelvano::platform {

// The clock's current reading. Any thread.
uint32_t Milliseconds();

// Milliseconds from `since` to `now`, `now` being the later reading.
constexpr uint32_t ElapsedMs(uint32_t now, uint32_t since) { return now - since; }

// a - b as a signed difference: negative when a is before b.
constexpr int32_t DifferenceMs(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Whether the clock reading `now` has reached `deadline`.
constexpr bool Reached(uint32_t now, uint32_t deadline) { return DifferenceMs(now, deadline) >= 0; }

// Puts the calling thread to sleep for `ms` milliseconds; 0 gives up the rest of its
// time slice.
void Sleep(uint32_t ms);

} // namespace qelvano::platform
