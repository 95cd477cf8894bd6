// qelvano-play's terminal line: position, duration, speed and state of the first channel,
// or a progress bar when there is no window. Live streams count their time from their
// first picture, against the length of the recording being pushed.
#pragma once

#include <string>

#include "tools/play/channel.h"

namespace qelvano::play {

// "0:00:12.345 / 0:01:00.000  20%  x1  paused  muted  300 pictures"
// (a stream: "0:00:12.345 live  20%  x1 ...")
std::string StatusLine(const Channel &channel, uint64_t pictures);
// "[#########---------------------]  30%  0:00:12.345 / 0:00:40.000  300 pictures"
std::string ProgressBar(const Channel &channel, uint64_t pictures, int width = 30);
// "x1", "x2" ... "x16" for the fast levels, "1/2" ... "1/16" for the slow ones, "step".
std::string SpeedText(int level);

} // namespace qelvano::play
