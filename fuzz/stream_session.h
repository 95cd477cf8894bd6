// One live stream pushed into a playing stream player, with play controls between the
// pieces; shared by the targets that play streams (with and without failing allocations).
//
// The input: an options byte, the stream header when the options ask for one, then
// pieces. Options: bit 0 plays into the window (otherwise callback only), bit 1 gives a
// header (60 bytes, 72 with bit 4) from the input, its magic made right (otherwise the
// default header), bit 2 turns sound on, bit 3 sets the smallest queue reserve. Each
// piece: a 16-bit word whose high 4 bits name a control run before the piece (0: none)
// and whose low 12 bits give the piece's size, then the piece's bytes.
//
// Pacing is off (buffer depth 0). What the engine holds at the end is played out within
// a bound, then the port is stopped and closed.
#pragma once

#include "fuzz/input.h"

namespace qelvano::fuzz {

void PlayStream(Input &in);

} // namespace qelvano::fuzz
