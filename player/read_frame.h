// ReadFrame: reads the next frame of a recording into a frame record (FrameDescriptor,
// then the frame as it stands in the file), resynchronising at the next key frame after
// damage.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/read_handle.h"

namespace qelvano::player {

// One frame record: 32 bytes of descriptor, then up to 405,472 bytes of frame (header,
// embedded header and payload).
inline constexpr size_t kFrameBufferSize = 405504;

struct ReadFrameResult {
    int64_t bodySize = -1;  // bytes read behind the frame header; -1: no frame
    uint32_t recordLength = 0; // descriptor + frame header + bodySize
    int64_t offset = -1;    // of the frame in the file
    bool resynchronised = false; // damage was stepped over to reach this frame
};

// Reads the frame at the file's position into buffer (its first 32 bytes get the
// descriptor). Damage is a header that does not validate, a frame that announces more
// than the buffer holds, and one that runs past the end of the file: then the next key
// frame is searched for (ResyncKeyFrame, polling `reading`, which stops the search when
// cleared), from the byte after the sync of `previousFrame` (the offset of the frame read
// before, -1 if none), since a frame cut short lets the next header be read from inside
// the frame behind it; without one, from the bad header's first byte (its second when
// its header is valid). The end of the file and a failed search give bodySize -1.
ReadFrameResult ReadFrame(platform::ReadHandle &file, std::span<uint8_t> buffer,
                          const std::atomic<bool> &reading, int64_t previousFrame = -1);

} // namespace qelvano::player
