/*
 * Implements the picture surfaces, which hold pixels, and the primary surface, which draws them
 * into a window. A caller locks a picture surface, writes its pixels, unlocks it and passes it to
 * the primary's Blt; a surface still locked is refused there. Blt moves the destination from
 * monitor to window coordinates, clips it, stretches RGB pictures into a scratch image if needed
 * and puts the result with the connection locked. It returns after a round trip, which is what
 * makes the source's shared memory free to write again. Surfaces hold the X11State by shared
 * pointer, so the GC and the XVideo port outlast them.
 */
#include "platform/x11/ddraw_surfaces.h"

#include <algorithm>
#include <cstring>

#include "platform/bits.h"

namespace qelvano::platform::ddraw {

using x11::Connection;
using x11::DisplayLock;
using x11::FollowedWindows;
using x11::RequestCheck;
using x11::WindowGeometry;

Result X11Surface::GetClipper(std::shared_ptr<Clipper> &clipper)
{
    if (!clipper_)
        return kNoClipperAttached;
    clipper = clipper_;
    return kOk;
}

// A null clipper detaches the current one, after which a Blt onto the primary answers
// kNoClipperAttached.
Result X11Surface::SetClipper(std::shared_ptr<Clipper> clipper)
{
    clipper_ = std::move(clipper);
    return kOk;
}

// The images are built from the member state_, not from the parameter, which has been moved from
// by then. This needs state_ to stay declared before rgb_ and xv_.
X11PictureSurface::X11PictureSurface(std::shared_ptr<X11State> state, const PixelFormat &format,
                                     int32_t width, int32_t height)
    : state_(std::move(state)), format_(format), width_(width), height_(height), rgb_(*state_),
      xv_(*state_)
{
}

bool X11PictureSurface::Create()
{
    if (!(format_.flags & kPixelFourcc))
        return rgb_.Create(width_, height_);
    if (!xv_.Create(format_.fourcc, width_, height_))
        return false;
    const XvImage *image = xv_.Image();
    if (format_.fourcc == kFourccYV12) {
        // Lock hands out Y, V, U at the offsets the display expects; where the server
        // lays the planes out otherwise, they are staged and copied at Unlock.
        const int32_t p = image->pitches[0];
        // The image is handed out directly only if the V plane follows Y without a gap and U
        // follows V, both at half the pitch. For 352 x 288 with a pitch of 352 that means V at
        // 101376 and U at 101376 + 176 * 144 = 126720.
        direct_ = image->num_planes == 3 && image->offsets[0] == 0 && image->pitches[1] == p / 2 &&
                  image->pitches[2] == p / 2 && image->offsets[1] == p * height_ &&
                  image->offsets[2] == p * height_ + (p / 2) * (height_ / 2);
        if (!direct_) {
            // A width of 350 goes to 352 and then to a pitch of 384, which leaves the chroma pitch
            // at 192. The buffer has two spare rows in the height and two more pitches at the end.
            stagedPitch_ = AlignUp(AlignUp(width_, 16), 64);
            staged_.assign(
                size_t(stagedPitch_) * size_t(height_ + 2) * 3 / 2 + size_t(stagedPitch_) * 2, 0);
        }
    } else {
        direct_ = true;
    }
    return true;
}

Result X11PictureSurface::Lock(const Rect *rect, SurfaceDesc &desc, uint32_t)
{
    // Only the whole surface can be locked; a rectangle is refused, even one that covers
    // everything.
    if (rect)
        return kInvalidParams;
    if (locked_)
        return kWasStillDrawing;
    desc = {};
    desc.flags =
        kDescCaps | kDescWidth | kDescHeight | kDescPitch | kDescPixelFormat | kDescLpSurface;
    desc.width = uint32_t(width_);
    desc.height = uint32_t(height_);
    desc.pixelFormat = format_;
    desc.caps = kSurfaceOffscreenPlain;
    if (!(format_.flags & kPixelFourcc)) {
        desc.memory = rgb_.Memory();
        desc.pitch = rgb_.Pitch();
    } else if (direct_) {
        const XvImage *image = xv_.Image();
        desc.memory = reinterpret_cast<uint8_t *>(image->data) + image->offsets[0];
        desc.pitch = image->pitches[0];
    } else {
        desc.memory = staged_.data();
        desc.pitch = stagedPitch_;
    }
    locked_ = true;
    return kOk;
}

Result X11PictureSurface::Unlock()
{
    if (!locked_)
        return kNotLocked;
    locked_ = false;
    // The XVideo image gets the staged pixels only here, so what a caller writes after Unlock
    // would not be shown.
    if ((format_.flags & kPixelFourcc) && !direct_)
        CopyStagedPlanes();
    return kOk;
}

void X11PictureSurface::CopyStagedPlanes()
{
    const XvImage *image = xv_.Image();
    auto *base = reinterpret_cast<uint8_t *>(image->data);
    const int32_t p = stagedPitch_;
    // These offsets must match the layout that Lock's caller assumes from the pitch alone: Y, then
    // V after height_ rows, then U after height_ / 2 rows of half the pitch.
    const uint8_t *planes[3] = {staged_.data(), staged_.data() + size_t(p) * height_,
                                staged_.data() + size_t(p) * height_ +
                                    size_t(p / 2) * (height_ / 2)};
    const int32_t pitches[3] = {p, p / 2, p / 2};
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma has half the rows. For a width of 351 its rows are 176 bytes, cut to the server's
        // pitch so that a row cannot run into the next.
        const int32_t rows = plane ? height_ / 2 : height_;
        // An odd width has a chroma sample for its last column too.
        const int32_t bytes =
            std::min(plane ? (width_ + 1) / 2 : width_, int32_t(image->pitches[plane]));
        for (int32_t row = 0; row < rows; ++row)
            std::memcpy(base + image->offsets[plane] + size_t(row) * image->pitches[plane],
                        planes[plane] + size_t(row) * pitches[plane], size_t(bytes));
    }
}

X11PrimarySurface::X11PrimarySurface(std::shared_ptr<X11State> state, MonitorHandle monitor)
    : state_(std::move(state)), monitor_(monitor), scratch_(*state_)
{
}

Result X11PrimarySurface::Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
                              uint32_t)
{
    // The cast also gives null for a null source or for another primary surface, so both end as
    // kInvalidParams.
    auto *src = dynamic_cast<X11PictureSurface *>(source);
    if (!src || !destRect)
        return kInvalidParams;
    if (src->Locked())
        return kWasStillDrawing;
    const Rect whole{0, 0, src->Width(), src->Height()};
    const Rect s = sourceRect ? *sourceRect : whole;
    const Rect d = *destRect;
    // The source rectangle must lie wholly inside the picture. It is not clipped, as that would
    // change the scale; only the destination may reach outside the window.
    if (s.Empty() || d.Empty() || Intersect(s, whole) != s)
        return kInvalidParams;
    if (!clipper_ || !clipper_->Window())
        return kNoClipperAttached;
    const ::Window window = ::Window(clipper_->Window());
    Connection &connection = state_->connection;
    if (!connection.Valid())
        return kGeneric;

    // Where the window is, as its events tell: no round trip per picture.
    Follow(window);
    // The window has to be followed before this, since Lookup answers notFollowed without a token.
    WindowGeometry geometry;
    if (state_->followed.Lookup(window, geometry) != FollowedWindows::Known::yes)
        return kGeneric; // the window went away
    // The destination is in the monitor's coordinates; the window's origin in the
    // screen's.
    Point origin;
    // When the monitor is no longer known the origin stays at 0, 0 and the destination is taken as
    // screen coordinates.
    MonitorInfo info;
    if (state_->windows.GetMonitorInfo(monitor_, info))
        origin = {info.area.left, info.area.top};
    // With the monitor at x 1920 and the client area at x 2000, dx is -80, so a destination at 100
    // on the monitor is at 20 in the window.
    const int32_t dx = origin.x - geometry.origin.x, dy = origin.y - geometry.origin.y;
    const Rect dw{d.left + dx, d.top + dy, d.right + dx, d.bottom + dy};
    // A picture wholly outside the client area counts as drawn, and no request is sent.
    const Rect visible = Intersect(dw, {0, 0, geometry.width, geometry.height});
    if (visible.Empty())
        return kOk;

    // The stretch is this surface's own work: done before the connection is locked, so
    // that the other players' requests go on meanwhile.
    const bool stretched = !src->IsXv() && (s.Width() != dw.Width() || s.Height() != dw.Height());
    if (stretched) {
        // Create adds two rows, so the test asks for them as well: a 640 x 360 part makes 362 rows
        // and the next blit of that size reuses the image.
        if (scratch_.Width() < visible.Width() || scratch_.Height() < visible.Height() + 2)
            if (!scratch_.Create(visible.Width(), visible.Height()))
                return kOutOfMemory;
        const PixelView view{scratch_.Memory(), scratch_.Pitch(), visible.Width(), visible.Height(),
                             state_->screenFormat};
        // The whole destination is given in scratch coordinates and may start below 0: with
        // dw.left at -50 and visible.left at 0 it starts at -50. The scale thus follows the full
        // rectangle while only the visible part is written.
        const Rect shifted{dw.left - visible.left, dw.top - visible.top, dw.right - visible.left,
                           dw.bottom - visible.top};
        StretchBlit(view, shifted, {0, 0, visible.Width(), visible.Height()}, src->RgbView(), s);
    }
    RequestCheck check(connection);
    {
        DisplayLock lock(connection);
        check.Begin();
        // XVideo gets the unclipped rectangles and the scratch image starts at its own corner. The
        // unstretched RGB case skips in the source what was clipped off: with dw.left at -50 it
        // reads from 50 pixels further right.
        if (src->IsXv())
            src->Xv().Put(window, s, dw); // the server scales and clips
        else if (stretched)
            scratch_.Put(window, 0, 0, visible.left, visible.top, visible.Width(),
                         visible.Height());
        else
            src->Rgb().Put(window, s.left + visible.left - dw.left, s.top + visible.top - dw.top,
                           visible.left, visible.top, visible.Width(), visible.Height());
        check.End();
    }
    // Waiting here lets the picture surface be written again at once; the round trip also
    // brings in the events of any change of the window until now.
    return check.Sync() == Success ? kOk : kGeneric;
}

void X11PrimarySurface::Follow(::Window window)
{
    // A window already in the list keeps its place, so tokens are dropped in the order they were
    // added, not by last use. A ninth window pushes out the first, which is added anew if it is
    // drawn into again.
    for (const FollowedWindows::Token &token : followed_)
        if (token.Window() == window)
            return;
    if (followed_.size() >= kFollowedAtMost)
        followed_.erase(followed_.begin());
    followed_.emplace_back(state_->followed, window);
}

} // namespace qelvano::platform::ddraw
