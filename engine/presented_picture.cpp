/*
 * Tracks how long the last presented picture can still be read where its source wrote it. Set
 * records the plane pointers and an allowance of further calls; BeforeCall and AfterPicture spend
 * it, and once it is used up the picture is copied out or dropped. Get hands out pointers, not
 * pixels, so a caller must finish with them before the next of these calls.
 */
#include "engine/presented_picture.h"

#include <cstring>
#include <new>

namespace qelvano::engine {

namespace {

// Further calls of each source that leave its picture unchanged.
int CallsKept(PictureSource source)
{
    switch (source) {
    // A count of 2 lets two calls pass (2 to 1, 1 to 0); the third finds 0 and lets the picture
    // go.
    case PictureSource::kXvid:
        return 2;
    case PictureSource::kXvidHeld:
    case PictureSource::kH264:
    case PictureSource::kDeinterlacer:
        return 1;
    case PictureSource::kXvidBFrame:
        return 0;
    }
    return 0;
}

} // namespace

void PresentedPicture::Set(const PictureView &picture, PictureSource source)
{
    picture_ = picture;
    valid_ = picture.y != nullptr;
    owned_ = false;
    source_ = source;
    callsLeft_ = CallsKept(source);
}

void PresentedPicture::BeforeCall(PictureSource source)
{
    const auto isXvid = [](PictureSource s) {
        return s == PictureSource::kXvid || s == PictureSource::kXvidHeld ||
               s == PictureSource::kXvidBFrame;
    };
    // An XviD call of any kind counts against an XviD picture of any kind; the other sources must
    // match exactly.
    const bool mine = isXvid(source) ? isXvid(source_) : source_ == source;
    if (!valid_ || owned_ || !mine)
        return;
    if (callsLeft_ > 0) {
        --callsLeft_;
        return;
    }
    if (source_ == PictureSource::kXvidBFrame)
        CopyOut();
    else
        Drop();
}

void PresentedPicture::AfterPicture(PictureSource source)
{
    if (!valid_ || owned_ || source_ != source)
        return;
    if (callsLeft_ > 0)
        --callsLeft_;
    else
        Drop();
}

void PresentedPicture::CopyOut()
{
    // Packed: Y at the picture's width rounded up to even, U and V at half of it, so
    // that the chroma stride stays half the luma stride.
    const size_t w = (size_t(picture_.width) + 1) & ~size_t(1), h = size_t(picture_.height);
    const size_t cw = w / 2, ch = (h + 1) / 2;
    const size_t bytes = w * h + 2 * cw * ch;
    // A buffer that is large enough is reused, also after Drop. A 5x3 picture needs 6 * 3 + 2 * 3
    // * 2 = 30 bytes.
    if (bytes > copySize_) {
        copy_.reset(new (std::nothrow) uint8_t[bytes]);
        copySize_ = copy_ ? bytes : 0;
        if (!copy_) {
            Drop();
            return;
        }
    }
    uint8_t *y = copy_.get(), *u = y + w * h, *v = u + cw * ch;
    for (size_t r = 0; r < h; ++r)
        std::memcpy(y + r * w, picture_.y + r * size_t(picture_.yStride), w);
    for (size_t r = 0; r < ch; ++r) {
        std::memcpy(u + r * cw, picture_.u + r * size_t(picture_.uvStride), cw);
        std::memcpy(v + r * cw, picture_.v + r * size_t(picture_.uvStride), cw);
    }
    picture_.y = y;
    picture_.u = u;
    picture_.v = v;
    picture_.yStride = int32_t(w);
    picture_.uvStride = int32_t(cw);
    // From here on BeforeCall and AfterPicture leave the picture alone; it stays until the next
    // Set or Drop.
    owned_ = true;
}

void PresentedPicture::Drop()
{
    valid_ = false;
    owned_ = false;
}

bool PresentedPicture::Get(PictureView &picture) const
{
    if (!valid_)
        return false;
    picture = picture_;
    return true;
}

} // namespace qelvano::engine
