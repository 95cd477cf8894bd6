// Library-wide set-up and teardown behind QELVANO_Initial and QELVANO_Free: the timer
// resolution, the MPEG audio unit's global start and end, XviD's global initialisation.
#pragma once

#include <cstdint>

namespace qelvano::api {

// The first call (use count 0) sets everything up; each call counts.
void LibraryInitial();
// The call that brings the count back to 0 tears down what LibraryInitial set up.
void LibraryFree();

int32_t LibraryUseCount();
// The timer period set by the first QELVANO_Initial (1 until one is set), in ms.
uint32_t LibraryTimerPeriod();

} // namespace qelvano::api
