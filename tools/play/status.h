// qelvano-play's terminal line: position, duration, speed and state of the first channel,
// or a progress bar when there is no window.
#pragma once

#include <string>

#include "tools/play/channel.h"

namespace qelvano::play {

// "00:12.3 / 01:00.0  20%  x1  paused  muted  300 pictures"
std::string StatusLine(const Channel &channel, uint64_t pictures);
// "[########------------]  42%  00:12 / 00:30  300 pictures"
std::string ProgressBar(const Channel &channel, uint64_t pictures, int width = 30);
// "x1", "x2" ... "x16" for the fast levels, "1/2" ... "1/16" for the slow ones.
std::string SpeedText(int level);

} // namespace qelvano::play
