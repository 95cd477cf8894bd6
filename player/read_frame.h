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
    bool resynchronised = false; // damage was stepped over to reach this frame
};

// Reads the frame at the file's position into buffer (its first 32 bytes get the
// descriptor). A header that does not validate is damage: the next key frame is searched
// for (in chunks, polling `reading`, which stops the search when cleared). A frame that
// does not fit the buffer, a short read or a failed search gives bodySize -1.
ReadFrameResult ReadFrame(platform::ReadHandle &file, std::span<uint8_t> buffer,
                          const std::atomic<bool> &reading);

} // namespace qelvano::player
