// Time-outs shared by every wait of the platform layer.
#pragma once

#include <cstdint>

namespace qelvano::platform {

// A time-out in milliseconds that never runs out.
inline constexpr uint32_t kWaitForever = UINT32_MAX;

} // namespace qelvano::platform
