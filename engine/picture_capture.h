// Picture capture: a planar 4:2:0 picture as a 24-bit uncompressed BMP file.
#pragma once

#include <cstdint>
#include <vector>

namespace qelvano::engine {

// The picture a capture reads: planar 4:2:0, chroma stride yStride / 2.
struct CapturedPlanes {
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int32_t yStride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

inline constexpr uint32_t kBmpHeaderSize = 54;

// Bytes of one stored row: width x 3, filled up to a multiple of 4.
constexpr uint32_t BmpRowSize(int32_t width) { return (uint32_t(width) * 3 + 3) & ~3u; }
constexpr uint64_t BmpFileSize(int32_t width, int32_t height)
{
    return kBmpHeaderSize + uint64_t(BmpRowSize(width)) * uint32_t(height);
}

// The whole file: headers, then the rows bottom first, each blue, green, red per pixel,
// converted by the display's BT.601 conversion. Empty when the picture cannot be
// converted or memory runs out.
std::vector<uint8_t> EncodeBmp(const CapturedPlanes &picture);

// Whether `path` may be written: it does not exist yet, or it is a regular file (a FIFO
// or a device would block or misbehave; a directory cannot be replaced).
bool CapturePathUsable(const char *path);

// Writes `bytes` to `path` through a new file beside it that is renamed over the path
// once everything is written, so that no partial file is ever left. True on success.
bool WriteFileReplacing(const char *path, const std::vector<uint8_t> &bytes);

} // namespace qelvano::engine
