// Inside the x11 display backend: its surfaces. A picture surface holds an RGB image or an
// XVideo image; the primary surface stands for its monitor's part of the screen, and a
// blit onto it draws into the window bound to its clipper. Includes Xlib.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ddraw_stretch.h"
#include "platform/x11/ddraw_images.h"

namespace qelvano::platform::ddraw {

// What both kinds share: a clipper slot, no overlays, never lost.
class X11Surface : public Surface {
public:
    Result UpdateOverlay(const Rect *, Surface &, const Rect *, uint32_t) override
    {
        return kUnsupported;
    }
    Result GetClipper(std::shared_ptr<Clipper> &clipper) override;
    Result SetClipper(std::shared_ptr<Clipper> clipper) override;
    Result Restore() override { return kOk; }
    bool IsLost() const override { return false; }

protected:
    std::shared_ptr<Clipper> clipper_;
};

// An off-screen picture surface: an RGB image in the screen's format, or an XVideo image.
class X11PictureSurface final : public X11Surface {
public:
    X11PictureSurface(std::shared_ptr<X11State> state, const PixelFormat &format, int32_t width,
                      int32_t height);

    // Makes the image; false when the server refuses it.
    bool Create();

    Result Lock(const Rect *rect, SurfaceDesc &desc, uint32_t flags) override;
    Result Unlock() override;
    Result Blt(const Rect *, Surface *, const Rect *, uint32_t) override { return kUnsupported; }

    bool Locked() const { return locked_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool IsXv() const { return format_.flags & kPixelFourcc; }
    RgbImage &Rgb() { return rgb_; }
    XvPicture &Xv() { return xv_; }
    PixelView RgbView() { return {rgb_.Memory(), rgb_.Pitch(), width_, height_, format_}; }

private:
    // YV12 from the display's layout into the server's.
    void CopyStagedPlanes();

    std::shared_ptr<X11State> state_;
    PixelFormat format_;
    int32_t width_;
    int32_t height_;
    RgbImage rgb_;
    XvPicture xv_;
    bool direct_ = true; // Lock hands out the image itself; else staged_, copied at Unlock
    std::vector<uint8_t> staged_;
    int32_t stagedPitch_ = 0;
    bool locked_ = false;
};

class X11PrimarySurface final : public X11Surface {
public:
    X11PrimarySurface(std::shared_ptr<X11State> state, MonitorHandle monitor);

    Result Lock(const Rect *, SurfaceDesc &, uint32_t) override { return kUnsupported; }
    Result Unlock() override { return kNotLocked; }
    // Draws the source (an X11PictureSurface) into the clipper's window and waits until
    // the server has drawn it.
    Result Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
               uint32_t flags) override;

private:
    // Follows the windows this surface draws into (the main one and the extra ones the
    // clipper is pointed at), the latest few.
    void Follow(::Window window);

    static constexpr size_t kFollowedAtMost = 8;

    std::shared_ptr<X11State> state_;
    MonitorHandle monitor_;
    RgbImage scratch_; // the stretched picture
    std::vector<x11::FollowedWindows::Token> followed_;
};

} // namespace qelvano::platform::ddraw
