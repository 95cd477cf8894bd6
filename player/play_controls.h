// How Pause, Fast, Slow and OneByOne move a PlayState. Pure functions: the player applies
// the step to its engine's video decoder.
#pragma once

#include <cstdint>

namespace qelvano::player {

// PlayState values.
inline constexpr int32_t kStatePaused = 1;
inline constexpr int32_t kStateStep = 2;
inline constexpr int32_t kStateSlowest = 3;
inline constexpr int32_t kStateNormal = 7;
inline constexpr int32_t kStateFastest = 11;
inline constexpr int32_t kStepRequest = 4; // stepRequest written by OneByOne

enum class Sound : uint8_t {
    Unchanged, // leave the mute state alone
    Mute,      // SetMute(1)
    AsChosen,  // SetMute with the inverse of the player's sound-on flag
};

struct ControlStep {
    int32_t state = kStateNormal; // the state after the control
    bool resyncClock = false;     // call ResyncClock
    Sound sound = Sound::Unchanged;
};

// resumeState is the player's remembered state to return to when a pause ends.
ControlStep PauseStep(int32_t state, bool pause, int32_t &resumeState);
ControlStep FastStep(int32_t state);
ControlStep SlowStep(int32_t state);
// OneByOne: state 2 with stepRequest 4, sound as chosen before the state is set.
ControlStep OneByOneStep();

} // namespace qelvano::player
