// A decoded picture kept beyond the decode callback: its planes copied out of the
// library's buffers, with the timestamp it came with.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "qelvano/qelvano.h"

namespace qelvano::play {

struct Picture {
    uint32_t timestamp = 0;
    int width = 0, height = 0; // luma; chroma is (width + 1) / 2 x (height + 1) / 2
    std::vector<uint8_t> y, u, v;

    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
    // Copies the callback's picture, reusing this picture's buffers.
    void CopyFrom(const QELVANO_VideoFrameInfo &info);
};

// The latest picture of a channel: written by the decode callback, read by the tool.
class PictureStore {
public:
    void Store(const QELVANO_VideoFrameInfo &info);
    // A copy of the latest picture; nothing before the first.
    std::optional<Picture> Latest() const;

private:
    mutable std::mutex lock_;
    Picture latest_;   // under lock_
    Picture spare_;    // the callback's own, filled outside the lock and swapped in
    bool have_ = false;
};

} // namespace qelvano::play
