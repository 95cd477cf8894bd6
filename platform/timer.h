// The timer resolution service. Linux timers and sleeps already have a resolution far
// below a millisecond, so a timer period changes nothing; begin and end are recorded so
// that callers keep the system's pairing and tests can read what was asked.
#pragma once

#include <cstdint>
#include <vector>

namespace qelvano::platform {

struct TimerCaps {
    uint32_t periodMin = 0; // the finest period that can be asked for, in ms
    uint32_t periodMax = 0; // the coarsest
};

// The timer's capabilities: periods 1 to 1000000 ms. False when they cannot be read
// (only when a test makes it so).
bool GetTimerCaps(TimerCaps &caps);

// Begins a timer period of `ms`; false (nothing recorded) outside the capabilities.
bool BeginTimerPeriod(uint32_t ms);
// Ends a period begun with the same value; false when no such period is open.
bool EndTimerPeriod(uint32_t ms);

struct TimerPeriodRecord {
    std::vector<uint32_t> open; // periods begun and not yet ended, in the order begun
    uint32_t begun = 0;         // successful BeginTimerPeriod calls
    uint32_t ended = 0;         // successful EndTimerPeriod calls
    uint32_t failedEnds = 0;    // EndTimerPeriod calls with no matching open period
};

// What has been asked of the timer since the process started (or since
// testing::ResetTimerRecord()).
TimerPeriodRecord TimerPeriods();

} // namespace qelvano::platform
