/*
 * Simulates display surfaces in memory. A blit to a primary is checked, queued on its monitor's
 * screen and noted in the shared state; its pixels are left for later, when the screen is locked
 * or the source is about to change or go away. An overlay is instead drawn as soon as it is shown.
 * A source counts its queued blits in pending_, which Lock and the destructor read to learn
 * whether the queue must be drawn first. Where locks nest, the order is surface, screen, shared
 * state.
 */
#include "platform/virtual/ddraw_surface.h"

#include <optional>

#include "platform/bits.h"
#include "platform/virtual/ddraw_state.h"

namespace qelvano::platform::ddraw {

using State = VirtualDisplaySystem::State;

VirtualSurface::VirtualSurface(std::shared_ptr<State> state, MonitorHandle monitor, Kind kind,
                               const PixelFormat &format, int32_t width, int32_t height,
                               bool drawPixels)
    : state_(std::move(state)), monitor_(monitor), kind_(kind), format_(format), width_(width),
      height_(height), drawPixels_(drawPixels)
{
    // A primary owns no pixels: memory_ stays empty, and Lock hands out the screen's view instead.
    if (kind_ == Kind::primary)
        return;
    // Rows and pitch are padded as a driver would: the colour conversion may write
    // whole blocks of pixels past an odd size.
    const int32_t paddedWidth = AlignUp(width_, 16);
    size_t size = 0;
    if (format_.flags & kPixelFourcc) {
        if (format_.fourcc == kFourccYV12) {
            pitch_ = AlignUp(paddedWidth, kVirtualPitchAlign);
            // The luma plane takes a full pitch per row. The two chroma planes have half the pitch
            // and half the rows each, together pitch / 2 * height: with pitch 128 and height 100,
            // 12800 + 6400 = 19200 bytes.
            size = size_t(pitch_) * size_t(height_) + size_t(pitch_ / 2) * size_t(height_);
        } else {
            // Any other fourcc is sized as packed pixels of two bytes each.
            pitch_ = AlignUp(paddedWidth * 2, kVirtualPitchAlign);
            size = size_t(pitch_) * size_t(height_);
        }
    } else {
        pitch_ = AlignUp(paddedWidth * BytesPerPixel(format_), kVirtualPitchAlign);
        size = size_t(pitch_) * size_t(height_);
    }
    // Two spare rows follow the image as room for writes past its last row.
    memory_.assign(size + size_t(pitch_) * 2, 0);
}

VirtualSurface::~VirtualSurface()
{
    // Blits of this surface not drawn yet are drawn before its pixels go.
    if (pending_.load() > 0)
        state_->DrawAllPending();
}

Result VirtualSurface::Lock(const Rect *rect, SurfaceDesc &desc, uint32_t flags)
{
    // Only the whole surface can be locked.
    if (rect)
        return kInvalidParams;
    std::lock_guard guard(lock_);
    if (locked_)
        return kWasStillDrawing;
    {
        std::lock_guard state(state_->lock);
        // A demanded kWasStillDrawing is given only to callers that passed kLockDoNotWait; other
        // callers go on and leave the count as it is. Any other demanded result goes to whoever
        // locks next.
        if (state_->failLocks > 0 &&
            ((flags & kLockDoNotWait) || state_->failLockResult != kWasStillDrawing)) {
            --state_->failLocks;
            return state_->failLockResult;
        }
    }
    if (lost_)
        return kSurfaceLost;
    PixelView view = OwnView();
    if (kind_ == Kind::primary) {
        // The screen as every blit so far has drawn it.
        const Rect area = state_->MonitorArea(monitor_);
        State::Screen &screen = state_->ScreenAt(monitor_);
        std::lock_guard pixels(screen.lock);
        screen.Fit(format_, area);
        screen.DrawPending();
        view = screen.View();
    } else if (pending_.load() > 0) {
        // The caller may write the pixels that blits not drawn yet still read.
        state_->DrawAllPending();
    }
    desc = {};
    desc.flags =
        kDescCaps | kDescWidth | kDescHeight | kDescPitch | kDescPixelFormat | kDescLpSurface;
    desc.width = uint32_t(view.width);
    desc.height = uint32_t(view.height);
    desc.pitch = view.pitch;
    desc.memory = view.memory;
    desc.pixelFormat = format_;
    desc.caps = kind_ == Kind::primary   ? kSurfacePrimary
                : kind_ == Kind::overlay ? kSurfaceOverlay | kSurfaceVideoMemory
                                         : kSurfaceOffscreenPlain;
    // Until Unlock, Blt refuses this surface with kWasStillDrawing, so no new blit is queued that
    // would read pixels the caller is still writing.
    locked_ = true;
    return kOk;
}

Result VirtualSurface::Unlock()
{
    std::lock_guard guard(lock_);
    if (!locked_)
        return kNotLocked;
    locked_ = false;
    return kOk;
}

Result VirtualSurface::Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
                           uint32_t flags)
{
    auto *src = dynamic_cast<VirtualSurface *>(source);
    // A null source fails the cast too. Refusing the surface itself also keeps the scoped_lock
    // below from taking one mutex twice.
    if (!src || src == this)
        return kInvalidParams;
    std::scoped_lock guard(lock_, src->lock_);
    if (kind_ != Kind::primary)
        return kUnsupported;
    if (lost_ || src->lost_)
        return kSurfaceLost;
    if (locked_ || src->locked_)
        return kWasStillDrawing;
    State::Screen *screen = state_->FindScreen(monitor_);
    if (!screen)
        return kSurfaceLost;
    const Rect whole{0, 0, src->width_, src->height_};
    const Rect s = sourceRect ? *sourceRect : whole;
    // The source rectangle must lie wholly inside the source: for a 640x480 surface, a right edge
    // of 641 is refused. The destination may stick out and is clipped instead.
    if (s.Empty() || Intersect(s, whole) != s)
        return kInvalidParams;

    // The clipper's window, in the device's display coordinates.
    WindowHandle clipWindow = 0;
    std::optional<Rect> windowRect;
    if (clipper_) {
        // A clipper without a window leaves windowRect unset, so the blit is clipped to the screen
        // alone.
        clipWindow = clipper_->Window();
        Rect r;
        MonitorInfo info;
        if (clipWindow && state_->Windows().GetWindowRect(clipWindow, r) &&
            state_->Windows().GetMonitorInfo(monitor_, info)) {
            // Window rectangles are in desktop coordinates. On a monitor whose left edge is 1920,
            // a window spanning 2000 to 2600 becomes 80 to 680.
            r.left -= info.area.left;
            r.right -= info.area.left;
            r.top -= info.area.top;
            r.bottom -= info.area.top;
            windowRect = r;
        } else if (clipWindow) {
            windowRect = Rect{}; // the window is gone: nothing of it is visible
        }
    }
    Rect d;
    {
        std::lock_guard pixels(screen->lock);
        const Rect screenRect{0, 0, screen->width, screen->height};
        d = destRect ? *destRect : screenRect;
        if (d.Empty())
            return kInvalidParams;
        const Rect clip = windowRect ? Intersect(screenRect, *windowRect) : screenRect;
        // A blit with no visible part is not queued, yet it is recorded below and succeeds.
        if (drawPixels_ && !Intersect(d, clip).Empty()) {
            screen->Add({src, d, clip, s});
            // Counted while the screen's lock is still held, so the blit cannot be drawn before it
            // is counted.
            ++src->pending_;
        }
    }
    std::lock_guard state(state_->lock);
    state_->Record({monitor_, d, s, clipWindow, flags, false});
    return kOk;
}

Result VirtualSurface::UpdateOverlay(const Rect *sourceRect, Surface &dest, const Rect *destRect,
                                     uint32_t flags)
{
    auto *primary = dynamic_cast<VirtualSurface *>(&dest);
    if (kind_ != Kind::overlay)
        return kUnsupported;
    if (!primary || primary == this || primary->kind_ != Kind::primary)
        return kInvalidParams;
    std::scoped_lock guard(lock_, primary->lock_);
    if (lost_ || primary->lost_)
        return kSurfaceLost;
    State::Screen *screen = state_->FindScreen(primary->monitor_);
    if (!screen)
        return kSurfaceLost;
    std::lock_guard pixels(screen->lock);
    // Hiding wins if both flags are set. It only clears the flag: the pixels already drawn stay on
    // the screen, and nothing is recorded.
    if (flags & kOverlayHide) {
        screen->overlay.visible = false;
        return kOk;
    }
    if (!(flags & kOverlayShow))
        return kInvalidParams;
    const Rect whole{0, 0, width_, height_};
    const Rect s = sourceRect ? *sourceRect : whole;
    const Rect screenRect{0, 0, screen->width, screen->height};
    const Rect d = destRect ? *destRect : screenRect;
    if (s.Empty() || d.Empty() || Intersect(s, whole) != s)
        return kInvalidParams;
    screen->overlay = {true, s, d};
    {
        std::lock_guard state(state_->lock);
        state_->Record({primary->monitor_, d, s, 0, flags, true});
    }
    if (drawPixels_) {
        // Queued blits came earlier, so they are drawn first; otherwise they would later paint
        // over the overlay.
        screen->DrawPending();
        StretchBlit(screen->View(), d, screenRect, OwnView(), s);
    }
    return kOk;
}

Result VirtualSurface::GetClipper(std::shared_ptr<Clipper> &clipper)
{
    std::lock_guard guard(lock_);
    if (!clipper_)
        return kNoClipperAttached;
    clipper = clipper_;
    return kOk;
}

Result VirtualSurface::SetClipper(std::shared_ptr<Clipper> clipper)
{
    // A null clipper passes and detaches the current one; a clipper of another class is refused
    // and the current one stays.
    auto typed = std::dynamic_pointer_cast<WindowClipper>(clipper);
    if (clipper && !typed)
        return kInvalidParams;
    std::lock_guard guard(lock_);
    clipper_ = std::move(typed);
    return kOk;
}

Result VirtualSurface::Restore()
{
    std::lock_guard guard(lock_);
    {
        std::lock_guard state(state_->lock);
        // A demanded failure leaves the surface lost, so the caller can try again. Success only
        // clears the flag; the pixels are kept as they were.
        if (state_->failRestores > 0) {
            --state_->failRestores;
            return kGeneric;
        }
    }
    lost_ = false;
    return kOk;
}

bool VirtualSurface::IsLost() const
{
    std::lock_guard guard(lock_);
    return lost_;
}

void VirtualSurface::Lose()
{
    std::lock_guard guard(lock_);
    lost_ = true;
}

// Gives 0 both without a clipper and for a clipper that has no window.
WindowHandle VirtualSurface::ClipperWindow() const
{
    std::lock_guard guard(lock_);
    return clipper_ ? clipper_->Window() : 0;
}

} // namespace qelvano::platform::ddraw
