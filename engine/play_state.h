// PlayState values, held by the video decoder and written by the players.
#pragma once

#include <cstdint>

namespace qelvano::engine {

inline constexpr int32_t kPaused = 1;
inline constexpr int32_t kSingleStep = 2;
// 3 to 6: slow levels (3 the slowest); 8 to 11: fast levels (11 the fastest).
inline constexpr int32_t kNormal = 7;
inline constexpr int32_t kSlowest = 3;
inline constexpr int32_t kFastest = 11;
inline constexpr int32_t kStepRequest = 4; // stepRequest value that releases one step

} // namespace qelvano::engine
