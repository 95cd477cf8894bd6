// What qelvano-play reads of a recording itself, before the library plays it: the header
// (picture size, sound) and the timestamp of its first picture, found as the library's
// file player finds it, so that times shown and asked for count from the same origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/stream_header.h"

namespace qelvano::play {

struct RecordingProbe {
    format::StreamHeader header;
    std::optional<uint32_t> firstTimestamp; // none when no picture is near the start
};

// Nothing when the file's first bytes cannot be read or hold no recorder header.
std::optional<RecordingProbe> ProbeRecording(const std::string &path);

} // namespace qelvano::play
