// For callers inside the library that hold voice frames in buffers of known length (the
// audio player): the exported decoder reads 4 + 2 * L bytes, whatever the buffer holds,
// so a frame is handed to it only when that many bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qelvano::voice {

// 4 + 2 * L for the frame at the start of bytes; no value when bytes is shorter.
inline std::optional<size_t> VoiceFrameSize(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const size_t size = 4 + 2 * size_t(bytes[2]);
    if (size > bytes.size())
        return std::nullopt;
    return size;
}

} // namespace qelvano::voice
