// FindFrame: the chain search by which every reader finds frames in a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qelvano::format {

// Finds the first sync of the buffer, then walks the chain of frames from it, stepping
// over sound frames (and, with keyOnly, non-key video frames) by their sizes. Returns the
// offset of the first qualifying video frame that lies wholly inside the buffer, or -1
// when there is none or the chain breaks first. The byte scan is not resumed after a
// broken chain.
ptrdiff_t FindFrame(std::span<const uint8_t> buffer, bool keyOnly);

// The byte scan alone: offset of the first short or long sync, or -1.
ptrdiff_t FindSync(std::span<const uint8_t> buffer);

} // namespace qelvano::format
