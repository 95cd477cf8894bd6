/*
 * Copies decoded pictures out of the callback's buffers and keeps the latest for other threads.
 * Store fills spare_ and swaps it in under lock_; Latest copies it out under the same lock.
 */
#include "tools/play/picture.h"

#include <cstring>
#include <utility>

namespace qelvano::play {

namespace {

void CopyPlane(std::vector<uint8_t> &out, const uint8_t *plane, int32_t stride, int width, int height)
{
    out.resize(size_t(width) * size_t(height));
    // Rows are copied singly because the stride may differ from the width; in the copy, row r
    // starts at r * width.
    for (int row = 0; row < height; ++row)
        std::memcpy(out.data() + size_t(row) * size_t(width), plane + ptrdiff_t(row) * stride,
                    size_t(width));
}

} // namespace

void Picture::CopyFrom(const QELVANO_VideoFrameInfo &info)
{
    timestamp = info.timestamp;
    width = info.width;
    height = info.height;
    CopyPlane(y, info.y, info.yStride, width, height);
    CopyPlane(u, info.u, info.uvStride, ChromaWidth(), ChromaHeight());
    CopyPlane(v, info.v, info.uvStride, ChromaWidth(), ChromaHeight());
}

void PictureStore::Store(const QELVANO_VideoFrameInfo &info)
{
    if (info.width <= 0 || info.height <= 0 || !info.y || !info.u || !info.v)
        return;
    spare_.CopyFrom(info); // only the callback's thread touches spare_
    std::lock_guard hold(lock_);
    // The swap exchanges the vectors' buffers, so the lock is held briefly and the old picture's
    // memory serves the next copy.
    std::swap(latest_, spare_);
    have_ = true;
}

std::optional<Picture> PictureStore::Latest() const
{
    std::lock_guard hold(lock_);
    if (!have_)
        return std::nullopt;
    return latest_;
}

} // namespace qelvano::play
