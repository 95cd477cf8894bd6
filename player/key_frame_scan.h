// The reading of a key-frame scan: from the file's position to the next key frame by the
// frame headers' declared lengths, reading each header alone and stepping over the
// frames between, then the key frame whole.
#pragma once

#include <atomic>
#include <span>

#include "platform/read_handle.h"
#include "player/read_frame.h"

namespace qelvano::player {

// Reads the next key frame at or after the file's position into buffer as a frame record
// (as ReadFrame does) and leaves the file positioned after it. Damage (a header that does
// not validate, a key frame that does not fit the buffer or runs past the end) is passed
// over to the next key frame a chain of frames leads to; `resynchronised` says so. The
// end of the file, a failed search or `reading` cleared give bodySize -1.
ReadFrameResult ReadNextKeyFrame(platform::ReadHandle &file, std::span<uint8_t> buffer,
                                 const std::atomic<bool> &reading);

} // namespace qelvano::player
