/*
 * Works out the next play state and its side effects from the current state alone; PauseStep also
 * reads and updates the caller's remembered speed. Speeds run from 3 to 11 with 7 as normal, and a
 * control at the end of that range changes nothing.
 */
#include "player/play_controls.h"

namespace qelvano::player {

namespace {

bool InSpeedRange(int32_t state) { return state >= kStateSlowest && state <= kStateFastest; }

} // namespace

ControlStep PauseStep(int32_t state, bool pause, int32_t &resumeState)
{
    if (pause) {
        if (state == kStatePaused)
            return {kStatePaused, false, Sound::Unchanged};
        // Pausing from single-step, state 2, keeps the speed remembered earlier, since only 3 to
        // 11 can be resumed.
        if (InSpeedRange(state))
            resumeState = state;
        return {kStatePaused, false, Sound::Mute};
    }
    if (state != kStatePaused)
        return {state, false, Sound::Unchanged};
    return {resumeState, true, resumeState == kStateNormal ? Sound::AsChosen : Sound::Unchanged};
}

ControlStep FastStep(int32_t state)
{
    if (state == kStateFastest)
        return {state, false, Sound::Unchanged};
    // From 6 the step lands on 7, so clock and sound come back; from 7 it gives 8, muted.
    if (state == kStateNormal - 1)
        return {kStateNormal, true, Sound::AsChosen};
    if (state >= kStateSlowest && state < kStateFastest)
        return {state + 1, false, Sound::Mute};
    return {kStateNormal + 1, false, Sound::Mute};
}

ControlStep SlowStep(int32_t state)
{
    if (state == kStateSlowest)
        return {state, false, Sound::Unchanged};
    if (state == kStateNormal + 1)
        return {kStateNormal, true, Sound::AsChosen};
    if (state > kStateSlowest && state <= kStateFastest)
        return {state - 1, false, Sound::Mute};
    return {kStateNormal - 1, false, Sound::Mute};
}

ControlStep OneByOneStep() { return {kStateStep, false, Sound::AsChosen}; }

} // namespace qelvano::player
