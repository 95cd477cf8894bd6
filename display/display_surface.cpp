// The display surface: its life (Init, Release), presenting (Show, Refresh, the extra
// windows), the recovery of lost surfaces, and the window and region settings. The
// DirectDraw objects it is made of are in display_objects.cpp.
#include "display/display_surface.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace qelvano::display {

namespace dd = platform::ddraw;

DisplaySurface::DisplaySurface() = default;

DisplaySurface::~DisplaySurface()
{
    Release();
}

int32_t DisplaySurface::ColourSpace()
{
    std::lock_guard guard(lock);
    return colourSpace;
}

bool DisplaySurface::OverlayActive()
{
    std::lock_guard guard(lock);
    return overlayActive;
}

int DisplaySurface::FailedShows()
{
    std::lock_guard guard(lock);
    return failedShows;
}


int DisplaySurface::Init(WindowHandle target, int32_t pictureWidth, int32_t pictureHeight,
                         int mode)
{
    std::lock_guard guard(lock);
    Release();
    window = target;
    width = pictureWidth;
    height = pictureHeight;
    surfaceMode = mode;
    // Nothing can be drawn now; Show re-initialises once the screen can be drawn.
    if (!platform::Windows().ScreenDrawable())
        return 0;
    if (CreateDevice() != 0)
        return -1;
    if (CreatePrimary() != 0) {
        Release();
        return -1;
    }
    // An overlay when the host asked for one and the device has it; else an off-screen
    // surface, in the first format the device takes.
    if (surfaceMode && CreateOverlaySurface() == 0) {
        overlayActive = true;
        ClearPicture();
        return 0;
    }
    overlayActive = false;
    if (CreateYV12Surface() != 0 && CreateYUY2Surface() != 0 && CreateRgbSurface() != 0) {
        Release();
        return -1;
    }
    ClearPicture();
    return 0;
}

// Paints the picture surface black in its own format.
void DisplaySurface::ClearPicture()
{
    if (!pictureSurface)
        return;
    dd::SurfaceDesc desc;
    if (pictureSurface->Lock(nullptr, desc, dd::kLockDoNotWait) != dd::kOk)
        return;
    const size_t pitch = size_t(desc.pitch);
    const size_t rows = size_t(height);
    switch (colourSpace) {
    case kColourYV12:
        // Black is luma 0 with chroma 128. Each chroma plane follows at a quarter of the luma's
        // size: 288 rows at pitch 384 give 110592 luma bytes and two planes of 27648.
        std::memset(desc.memory, 0, rows * pitch);
        std::memset(desc.memory + rows * pitch, 128, rows * pitch / 4);
        std::memset(desc.memory + rows * pitch + rows * pitch / 4, 128, rows * pitch / 4);
        break;
    case kColourYUY2:
        for (size_t row = 0; row < rows; ++row) {
            uint8_t *p = desc.memory + row * pitch;
            for (size_t i = 0; i + 1 < pitch; i += 2) {
                p[i] = 0;
                p[i + 1] = 128;
            }
        }
        break;
    case kColourRgb32:
    case kColourRgb24:
    case kColourRgb555:
    case kColourRgb565:
        std::memset(desc.memory, 0, rows * pitch);
        break;
    default:
        break;
    }
    pictureSurface->Unlock();
}

void DisplaySurface::Release()
{
    std::lock_guard guard(lock);
    // The overlay is hidden while both surfaces still exist, as UpdateOverlay needs the primary;
    // the surfaces then go before the device that made them.
    if (overlayActive && pictureSurface && primary)
        pictureSurface->UpdateOverlay(nullptr, *primary, nullptr, dd::kOverlayHide);
    ForgetPictureSurface();
    primary.reset();
    if (directDraw)
        directDraw->SetCooperativeLevel(0, dd::kCooperativeNormal);
    directDraw.reset();
    overlayActive = false;
    window = 0;
}

Rect DisplaySurface::SourceOf(const DisplayRegion &region) const
{
    // An all-zero rectangle stands for the whole picture; SetDisplayRect stores one when given no
    // source.
    if (region.source == Rect{})
        return {0, 0, width, height};
    return region.source;
}

// The window's client area, in the coordinates of the device's own display.
Rect DisplaySurface::MainDestination()
{
    platform::WindowService &windows = platform::Windows();
    Rect client;
    windows.GetClientRect(window, client);
    platform::Point topLeft{client.left, client.top};
    platform::Point bottomRight{client.right, client.bottom};
    windows.ClientToScreen(window, topLeft);
    windows.ClientToScreen(window, bottomRight);
    Rect dest{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    platform::MonitorInfo info;
    // Makes the corners relative to the monitor's origin: on a monitor starting at x = 1920, a
    // client edge at 2020 becomes 100. If the query fails they stay in screen coordinates.
    if (monitor && windows.GetMonitorInfo(monitor, info)) {
        dest.left -= info.area.left;
        dest.right -= info.area.left;
        dest.top -= info.area.top;
        dest.bottom -= info.area.top;
    }
    return dest;
}

dd::Result DisplaySurface::Present(const Rect &dest, const Rect &source, uint32_t bltFlags)
{
    if (!overlayActive)
        return primary->Blt(&dest, pictureSurface.get(), &source, bltFlags);
    // An overlay is placed in screen pixels; it cannot reach outside the screen.
    const platform::Point screen = platform::Windows().ScreenSize();
    // On a 1920-wide screen an edge at -100 becomes 0. A window wholly to the right, say 2000 to
    // 2600, clamps to 1920 on both sides, so its width is 0 and the overlay is hidden.
    const Rect clamped{std::clamp(dest.left, 0, screen.x), std::clamp(dest.top, 0, screen.y),
                       std::clamp(dest.right, 0, screen.x), std::clamp(dest.bottom, 0, screen.y)};
    if (clamped.Width() == 0 || clamped.Height() == 0)
        return pictureSurface->UpdateOverlay(&source, *primary, nullptr, dd::kOverlayHide);
    return pictureSurface->UpdateOverlay(&source, *primary, &clamped, dd::kOverlayShow);
}

// The window may have been moved or resized while the picture went to it: a window
// service that follows the geometry from the window system's events may learn of a
// change the host made just before only from the present's own round trip. Then the
// picture is presented again where the window is now.
dd::Result DisplaySurface::PresentMain(uint32_t bltFlags)
{
    const Rect source = SourceOf(regions[0]);
    const Rect dest = MainDestination();
    const dd::Result presented = Present(dest, source, bltFlags);
    if (presented == dd::kSurfaceLost)
        return presented;
    const Rect now = MainDestination();
    return now == dest ? presented : Present(now, source, bltFlags);
}

void DisplaySurface::DrawExtraWindows(uint32_t bltFlags)
{
    bool used = false;
    for (int index = 1; index < kRegions; ++index) {
        const DisplayRegion &region = regions[size_t(index)];
        if (!region.enabled || !region.window)
            continue;
        // Set before the attempt, so the main window's clipper is bound again below even if this
        // window fails; PresentMain, which runs next, blits through it.
        used = true;
        Rect windowRect;
        if (!platform::Windows().GetWindowRect(region.window, windowRect) ||
            BindClipper(region.window) != 0)
            continue;
        const Rect source = SourceOf(region);
        primary->Blt(&windowRect, pictureSurface.get(), &source, bltFlags);
    }
    if (used)
        BindClipper(window);
}

int DisplaySurface::RecoverSurfaces()
{
    platform::WindowService &windows = platform::Windows();
    // A surface released by an earlier recovery is made again first.
    if (!primary) {
        if (!windows.ScreenDrawable() || CreatePrimary() != 0)
            return 0;
    }
    if (!pictureSurface) {
        if (!windows.ScreenDrawable())
            return 0;
        overlayActive = false;
        if (surfaceMode && CreateOverlaySurface() == 0) {
            overlayActive = true;
            return 1;
        }
        if (CreateYV12Surface() == 0 || CreateYUY2Surface() == 0)
            return 1;
        if (CreateRgbSurface() != 0)
            return 0;
    }
    // A surface that cannot be restored is released, to be made again next time.
    if (primary->Restore() != dd::kOk) {
        primary.reset();
        return 0;
    }
    if (pictureSurface->Restore() == dd::kOk)
        return 1;
    ForgetPictureSurface();
    return 0;
}

int DisplaySurface::Show(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
                         int32_t /*uvStride*/)
{
    std::lock_guard guard(lock);
    // 1.
    if (!window)
        return -1;
    // A long run of pictures that did not reach the screen: everything is made anew.
    if (failedShows > kFailedShowsBeforeReinit) {
        // The count got here without a success in between, since a presented picture resets it.
        Init(window, width, height, surfaceMode);
        failedShows = 0;
    }
    // Counted as failed in advance and reset only after a present, so the early returns below need
    // no bookkeeping. The window is tested again next because a failed Init may have cleared it.
    ++failedShows;
    // The window moved to another monitor: take that monitor's device.
    if (window && platform::Windows().MonitorFromWindow(window) != monitor)
        Init(window, width, height, surfaceMode);
    // 5.
    if (!primary || !pictureSurface || colourSpace == kColourNone)
        return -1;
    // A busy surface skips this picture rather than wait for the blitter.
    dd::SurfaceDesc desc;
    // A busy surface is not waited for: the picture is dropped with -3, and recovery runs only if
    // the surface is lost.
    const dd::Result locked = pictureSurface->Lock(nullptr, desc, dd::kLockDoNotWait);
    if (locked != dd::kOk) {
        if (locked == dd::kSurfaceLost)
            RecoverSurfaces();
        return -3;
    }
    // The conversion may fail to get its working memory: the picture is not shown.
    int converted = -1;
    // Exceptions stop here so that the Unlock below still runs. The chroma stride passed on is
    // half of yStride, so 720 gives 360.
    try {
        converted = converter.Convert(y, u, v, yStride, yStride / 2, width, height, desc.memory,
                                      desc.pitch, colourSpace);
    } catch (const std::exception &) {
        converted = -1;
    }
    pictureSurface->Unlock();
    if (converted != 0)
        return -1;
    // 8., 9.
    DrawExtraWindows(dd::kBltDoNotWait);
    const dd::Result presented = PresentMain(dd::kBltDoNotWait);
    // Any failure but a lost surface counts as presented (a busy blitter drops one
    // picture, the next one comes soon).
    if (presented != dd::kSurfaceLost) {
        failedShows = 0;
        return 0;
    }
    // This picture is not shown even if the restore succeeds, hence -3; the next Show converts
    // afresh.
    RecoverSurfaces();
    return -3;
}

int DisplaySurface::Refresh()
{
    std::lock_guard guard(lock);
    if (!window || !primary || !pictureSurface || colourSpace == kColourNone)
        return -1;
    // Presents what the surface already holds, this time waiting for the blit. Failures here leave
    // failedShows alone, and a lost surface still gives 0.
    DrawExtraWindows(dd::kBltWait);
    if (PresentMain(dd::kBltWait) == dd::kSurfaceLost)
        RecoverSurfaces();
    return 0;
}

int DisplaySurface::SetWindow(WindowHandle target)
{
    std::lock_guard guard(lock);
    window = target;
    // A refusal is ignored: an overlay needs no clipper, and without a primary a later Init binds
    // one. If the new window is on another monitor, the next Show re-initialises.
    BindClipper(window);
    return 0;
}

int DisplaySurface::Resize(int32_t pictureWidth, int32_t pictureHeight)
{
    std::lock_guard guard(lock);
    if (pictureWidth == width && pictureHeight == height)
        return 0;
    // The picture surface has the picture's size, so a new size needs a full Init.
    return Init(window, pictureWidth, pictureHeight, surfaceMode);
}

int DisplaySurface::SetDisplayRect(int32_t index, const Rect *source, WindowHandle target,
                                   int32_t enabled)
{
    if (index < 0 || index >= kRegions)
        return 0;
    std::lock_guard guard(lock);
    // For index 0, the main picture, presenting uses only the source rectangle; the window and the
    // enabled flag matter from index 1 up. The change shows at the next Show or Refresh.
    DisplayRegion &region = regions[size_t(index)];
    region.source = source ? *source : Rect{};
    region.window = target;
    region.enabled = enabled;
    return 1;
}

} // namespace qelvano::display
