// Time-outs shared by every wait of the platform layer. A bounded wait runs on the
// millisecond clock (clock.h): the real one, or the manual test clock while one is
// installed (platform/testing.h); a signal, a post or a thread's end still ends a wait at
// once.
#pragma once

#include <cstdint>

namespace qelvano::platform {

// A time-out in milliseconds that never runs out.
inline constexpr uint32_t kWaitForever = UINT32_MAX;

} // namespace qelvano::platform
