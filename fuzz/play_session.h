// One recording played through the file player, with play controls between the pictures;
// shared by the targets that play recordings (with and without failing allocations).
//
// The input: an options byte, a step count byte (0 to 7 steps), two bytes per step, then
// the recording. Options: bit 0 plays into the window (otherwise callback only), bit 1
// also shows a part of the picture in a second region, bit 2 turns sound on, bit 3 sets
// the smallest queue reserve. A step's first byte holds the control (low 4 bits) and the
// number of further pictures to wait for before it (high 4 bits); its second byte is the
// control's argument.
//
// Pacing is off (buffer depth 0), so pictures are decoded as fast as the reading thread
// hands them over. Every wait is bounded, and the port is stopped and closed at the end.
#pragma once

#include "fuzz/input.h"

namespace qelvano::fuzz {

void PlayRecording(Input &in);

} // namespace qelvano::fuzz
