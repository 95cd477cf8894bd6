// --snapshot-at: the picture at a time, found exactly and at once: playback starts at a
// key frame before the time (a seek lands on the first key frame at or after its target,
// so it aims earlier until it lands early enough), the pictures from there are decoded
// without pacing, and the last one whose time is at or before the asked time is written.
#pragma once

#include <cstdint>
#include <string>

#include "tools/play/channel.h"

namespace qelvano::play {

struct SnapshotOutcome {
    int status = 0;         // an exit status
    std::string message;    // what was written, or why nothing was
};

// The channel is opened and not playing; it is stopped again when this returns.
SnapshotOutcome SnapshotAt(Channel &channel, uint32_t atMs, const std::string &path);

} // namespace qelvano::play
