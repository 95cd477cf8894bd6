// Walks every frame of a recording from its data offset to its end, stepping over
// damage: what qelvano-info counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/frame_header.h"
#include "format/stream_header.h"

namespace qelvano::info {

struct ScannedFrame {
    uint64_t offset = 0;
    format::FrameHeader header;
};

// Bytes between frames that belong to no frame: garbage, or frames whose header or
// length is broken.
struct DamagedStretch {
    uint64_t offset = 0, bytes = 0;
    std::optional<uint32_t> afterTimestamp; // of the last whole picture before it
};

struct ScanResult {
    uint64_t fileSize = 0;
    bool headerRead = false;  // the file holds at least 60 bytes
    format::StreamHeader header;
    uint64_t videoFrames = 0, keyFrames = 0, soundFrames = 0, embeddedHeaders = 0;
    std::optional<uint32_t> firstVideoTimestamp, lastVideoTimestamp; // in file order
    uint64_t skippedBytes = 0; // bytes outside any frame (garbage, broken frames)
    uint64_t skippedRuns = 0;  // places where the walk had to search for the next frame
    std::vector<DamagedStretch> damage; // one per skipped run, in file order
    uint64_t truncatedOffset = 0; // a last frame that runs past the end of the file
    uint64_t truncatedHave = 0;   // its bytes in the file
    int64_t truncatedSize = 0;    // 0: no truncated frame
    std::string error;            // the file could not be read (the reason, strerror's words)
};

// Scans the file at path. onFrame, when given, sees every whole frame in file order.
ScanResult ScanRecording(const std::string &path,
                         const std::function<void(const ScannedFrame &)> &onFrame = {});

} // namespace qelvano::info
