// DisplaySurface: shows the decoded pictures of one player in a host window through the
// display device (platform/ddraw.h).
//
// One device per display, chosen by the monitor the window is on; one primary surface
// clipped to the window; one picture surface into which each picture is converted: an
// overlay when overlays were asked for and the hardware qualifies, otherwise an off-screen
// surface in YV12, YUY2 or the primary's RGB format, stretched onto the window by a blit.
// It survives lost surfaces, a change of monitor and long runs of failed presents by
// re-creating its device objects.
//
// Threads: Show runs on the decode worker, Refresh and SetDisplayRect on host threads;
// Init, Resize, SetWindow and Release on either. All of them take one recursive lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "display/picture_converter.h"
#include "platform/ddraw.h"
#include "platform/window.h"

namespace qelvano::display {

using platform::MonitorHandle;
using platform::Rect;
using platform::WindowHandle;

// A part of the picture shown in a window. Region 0 gives the main window's source
// rectangle (its window and enabled values are kept, not used); regions 1 to 3 are extra
// windows. A source of all zero is the whole picture.
struct DisplayRegion {
    WindowHandle window = 0;
    int32_t enabled = 0;
    Rect source;
};

class DisplaySurface {
public:
    static constexpr int kRegions = 4;
    // Presents in a row that may fail before Show re-creates every device object.
    static constexpr int kFailedShowsBeforeReinit = 100;

    DisplaySurface();
    virtual ~DisplaySurface();
    DisplaySurface(const DisplaySurface &) = delete;
    DisplaySurface &operator=(const DisplaySurface &) = delete;

    // Releases what there is, stores the window, the picture size and the mode (nonzero:
    // try an overlay first), and creates the device, the primary and the picture surface.
    // 0 (also when the screen cannot be drawn yet: nothing is created then), or -1.
    int Init(WindowHandle window, int32_t width, int32_t height, int surfaceMode);
    // Hides the overlay, releases every device object and forgets the window.
    void Release();
    // Converts the picture into the picture surface and presents it in the main window
    // and the enabled extra windows. 0 handed to the blitter or overlay, -1 not presented,
    // -3 surface busy or lost. `uvStride` is not used: the chroma stride is yStride / 2.
    int Show(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t yStride,
             int32_t uvStride);
    // Draws the last picture again. 0, or -1 when there is nothing to draw.
    int Refresh();
    // Stores the window and points the clipper at it. 0.
    int SetWindow(WindowHandle window);
    // 0 when the size is unchanged, else the result of Init with the new size.
    int Resize(int32_t width, int32_t height);
    // Sets region `index` (0 to 3): its source (null: the whole picture), window and
    // enabled flag. 1 stored, 0 for an index outside 0 to 3.
    int SetDisplayRect(int32_t index, const Rect *source, WindowHandle window, int32_t enabled);

    // What it holds now (for the decoder and tests).
    int32_t ColourSpace();
    bool OverlayActive();
    int FailedShows();

private:
    void FindMonitorDevice();
    int CreateDevice();
    int CreatePrimary();
    int BindClipper(WindowHandle window);
    int CreateFourccSurface(uint32_t fourcc, int32_t colourSpace);
    int CreateYV12Surface();
    int CreateYUY2Surface();
    int CreateRgbSurface();
    int CreateOverlaySurface();
    void ClearPicture();
    int RecoverSurfaces();
    void DrawExtraWindows(uint32_t bltFlags);
    Rect MainDestination();
    Rect SourceOf(const DisplayRegion &region) const;
    platform::ddraw::Result Present(const Rect &dest, const Rect &source, uint32_t bltFlags);
    platform::ddraw::Result PresentMain(uint32_t bltFlags);
    void ForgetPictureSurface();

    std::shared_ptr<platform::ddraw::Device> directDraw;
    std::shared_ptr<platform::ddraw::Surface> primary;
    std::shared_ptr<platform::ddraw::Surface> pictureSurface;
    int32_t colourSpace = kColourNone;
    WindowHandle window = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool overlayActive = false;
    int surfaceMode = 0;
    // Overlay capabilities, read when the device is created.
    uint32_t overlaySupported = 0;
    uint32_t minOverlayStretch = 0;
    uint32_t alignSizeSrc = 0;
    uint32_t alignSizeDest = 0;
    uint32_t alignBoundaryDest = 0;
    int failedShows = 0;
    std::recursive_mutex lock;
    std::array<DisplayRegion, kRegions> regions{};
    MonitorHandle monitor = 0;
    platform::ddraw::Guid deviceGuid;
    bool deviceFound = false;

    PictureConverter converter;
};

} // namespace qelvano::display
