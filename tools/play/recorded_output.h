// What a recording made while playing holds, read back from the file: its pictures and
// the time from its first to its last, for the line qelvano-play prints on exit. Reads
// native-format recordings (the frame walk of qelvano-info) and the ASF files the
// library writes (their fixed-size packets, payload by payload).
#pragma once

#include <cstdint>
#include <string>

namespace qelvano::play {

struct RecordedOutput {
    uint64_t pictures = 0;
    uint32_t durationMs = 0;
    std::string error; // the file holds no recording it can read
};

RecordedOutput ReadNativeRecording(const std::string &path);
RecordedOutput ReadAsfRecording(const std::string &path);

} // namespace qelvano::play
