// The display surface's DirectDraw objects: the device of the window's monitor, the
// primary surface, the clipper, and the picture surface in the first format the device
// takes (an overlay, or off-screen YV12, YUY2 or RGB).
#include "display/display_surface.h"

namespace qelvano::display {

namespace dd = platform::ddraw;

namespace {

dd::PixelFormat FourccFormat(uint32_t fourcc)
{
    return {dd::kPixelFourcc, fourcc, 0, 0, 0, 0, 0};
}

dd::PixelFormat RgbFormat(uint32_t bits, uint32_t red, uint32_t green, uint32_t blue)
{
    return {dd::kPixelRgb, 0, bits, red, green, blue, 0};
}

// A picture surface description: width x height, the caps, and a pixel format when given.
dd::SurfaceDesc PictureDesc(int32_t width, int32_t height, uint32_t caps,
                            const dd::PixelFormat *format)
{
    dd::SurfaceDesc desc;
    desc.flags = dd::kDescCaps | dd::kDescHeight | dd::kDescWidth;
    // Without a format the pixel format flag stays unset, and DirectDraw then gives an off-screen
    // surface the format of the current display mode; CreateRgbSurface relies on this.
    if (format) {
        desc.flags |= dd::kDescPixelFormat;
        desc.pixelFormat = *format;
    }
    desc.width = uint32_t(width);
    desc.height = uint32_t(height);
    desc.caps = caps;
    return desc;
}

} // namespace

// The device of the monitor the window is on; the last matching device wins.
void DisplaySurface::FindMonitorDevice()
{
    monitor = platform::Windows().MonitorFromWindow(window);
    if (!monitor) {
        deviceFound = false;
        return;
    }
    deviceFound = false;
    dd::Displays().Enumerate(
        [this](const dd::DeviceInfo &device) {
            if (device.monitor == monitor && device.hasGuid) {
                deviceGuid = device.guid;
                deviceFound = true;
            }
            return true;
        },
        dd::kEnumAttachedSecondaryDevices);
}

int DisplaySurface::CreateDevice()
{
    FindMonitorDevice();
    std::shared_ptr<dd::Device> device;
    // A null GUID asks DirectDraw for the active display driver, so a window whose monitor matched
    // no device still gets one.
    if (dd::Displays().CreateDevice(deviceFound ? &deviceGuid : nullptr, device) != dd::kOk ||
        !device)
        return -1;
    // DirectDraw wants a cooperative level before a surface is created. The device stays in a
    // local until this succeeds, so a failure leaves the directDraw member as it was.
    if (device->SetCooperativeLevel(0, dd::kCooperativeNormal) != dd::kOk)
        return -1; // the device is released with `device`
    directDraw = std::move(device);

    // Cleared first so that nothing of an earlier device survives when GetCaps fails;
    // CreateOverlaySurface then refuses, while the off-screen formats can still be tried.
    overlaySupported = minOverlayStretch = alignSizeSrc = alignSizeDest = alignBoundaryDest = 0;
    dd::Caps caps;
    if (directDraw->GetCaps(caps) != dd::kOk)
        return 0; // no overlay will qualify
    const uint32_t c = caps.caps;
    overlaySupported = c & dd::kCapsOverlay ? 1 : 0;
    // A value counts only when its capability bit is set. Without the bit it is 0, which
    // CreateOverlaySurface accepts for the two size alignments but not for the stretch or the
    // boundary.
    minOverlayStretch = c & dd::kCapsOverlayStretch ? caps.minOverlayStretch : 0;
    alignSizeSrc = c & dd::kCapsAlignSizeSrc ? caps.alignSizeSrc : 0;
    alignSizeDest = c & dd::kCapsAlignSizeDest ? caps.alignSizeDest : 0;
    alignBoundaryDest = c & dd::kCapsAlignBoundaryDest ? caps.alignBoundaryDest : 0;
    return 0;
}

int DisplaySurface::CreatePrimary()
{
    if (!directDraw)
        return -1;
    dd::SurfaceDesc desc;
    desc.flags = dd::kDescCaps;
    desc.caps = dd::kSurfacePrimary;
    std::shared_ptr<dd::Surface> surface;
    if (directDraw->CreateSurface(desc, surface) != dd::kOk || !surface)
        return -1;
    primary = std::move(surface);
    return 0;
}

// 1: no window, nothing to do; 0: the clipper points at the window; -1: failure.
int DisplaySurface::BindClipper(WindowHandle target)
{
    if (!target)
        return 1;
    // An overlay is placed by UpdateOverlay rather than blitted, so no clipper is bound and the
    // call fails. Init and RecoverSurfaces therefore clear overlayActive before they create an
    // off-screen surface.
    if (!primary || !directDraw || overlayActive)
        return -1;
    std::shared_ptr<dd::Clipper> clipper;
    // A clipper already on the primary is reused and pointed at the new window. DrawExtraWindows
    // moves it from window to window this way and sets it back to the main one at the end.
    if (primary->GetClipper(clipper) == dd::kOk && clipper)
        return clipper->SetWindow(0, target) == dd::kOk ? 0 : -1;
    if (directDraw->CreateClipper(0, clipper) != dd::kOk || !clipper)
        return -1;
    if (clipper->SetWindow(0, target) != dd::kOk)
        return -1;
    return primary->SetClipper(clipper) == dd::kOk ? 0 : -1;
}

// Surface and colour space are dropped together: Show and Refresh draw nothing while the colour
// space is kColourNone.
void DisplaySurface::ForgetPictureSurface()
{
    pictureSurface.reset();
    colourSpace = kColourNone;
}

int DisplaySurface::CreateFourccSurface(uint32_t fourcc, int32_t code)
{
    if (!directDraw || !primary)
        return -1;
    const dd::PixelFormat format = FourccFormat(fourcc);
    const dd::SurfaceDesc desc = PictureDesc(width, height, dd::kSurfaceOffscreenPlain, &format);
    // CreateSurface writes straight into the member, so a failure here must clear it again before
    // the caller tries the next format. A BindClipper result of 1, no window yet, is not a
    // failure.
    if (directDraw->CreateSurface(desc, pictureSurface) != dd::kOk || !pictureSurface ||
        BindClipper(window) < 0) {
        ForgetPictureSurface();
        return -1;
    }
    colourSpace = code;
    return 0;
}

int DisplaySurface::CreateYV12Surface()
{
    return CreateFourccSurface(dd::kFourccYV12, kColourYV12);
}

int DisplaySurface::CreateYUY2Surface()
{
    return CreateFourccSurface(dd::kFourccYUY2, kColourYUY2);
}

// An off-screen surface in the primary's format, whose format names the colour space.
int DisplaySurface::CreateRgbSurface()
{
    if (!directDraw || !primary)
        return -1;
    const dd::SurfaceDesc desc = PictureDesc(width, height, dd::kSurfaceOffscreenPlain, nullptr);
    if (directDraw->CreateSurface(desc, pictureSurface) != dd::kOk || !pictureSurface) {
        ForgetPictureSurface();
        return -1;
    }
    // The surface was made without a stated format, so locking it is how the code learns which
    // layout it got.
    dd::SurfaceDesc locked;
    if (pictureSurface->Lock(nullptr, locked, dd::kLockWait) != dd::kOk) {
        ForgetPictureSurface();
        return -1;
    }
    const dd::PixelFormat &f = locked.pixelFormat;
    int32_t code = kColourNone;
    if (f.flags & dd::kPixelRgb) {
        // At 16 bits the red mask tells the layouts apart: 0xF800 covers bits 11 to 15, 0x7C00
        // bits 10 to 14. Anything else, such as an 8-bit palette mode, keeps kColourNone and fails
        // below.
        if (f.rgbBitCount == 32)
            code = kColourRgb32;
        else if (f.rgbBitCount == 24)
            code = kColourRgb24;
        else if (f.rgbBitCount == 16 && f.redMask == 0xF800)
            code = kColourRgb565;
        else if (f.rgbBitCount == 16 && f.redMask == 0x7C00)
            code = kColourRgb555;
    }
    pictureSurface->Unlock();
    if (code == kColourNone || BindClipper(window) < 0) {
        ForgetPictureSurface();
        return -1;
    }
    colourSpace = code;
    return 0;
}

int DisplaySurface::CreateOverlaySurface()
{
    if (!directDraw || !primary)
        return -1;
    if (!overlaySupported || minOverlayStretch != 1 || alignSizeSrc > 1 || alignSizeDest > 1 ||
        alignBoundaryDest != 1)
        return -1;
    struct Candidate {
        dd::PixelFormat format;
        int32_t code;
    };
    // Tried in this order. YV12 comes first because Convert then only copies planes; the RGB
    // formats need a colour conversion for each picture.
    const Candidate candidates[] = {
        {FourccFormat(dd::kFourccYV12), kColourYV12},
        {FourccFormat(dd::kFourccYUY2), kColourYUY2},
        {RgbFormat(32, 0xFF0000, 0xFF00, 0xFF), kColourRgb32},
        {RgbFormat(24, 0xFF0000, 0xFF00, 0xFF), kColourRgb24},
        {RgbFormat(16, 0xF800, 0x7E0, 0x1F), kColourRgb565},
        {RgbFormat(16, 0x7C00, 0x3E0, 0x1F), kColourRgb555},
    };
    for (const Candidate &candidate : candidates) {
        const dd::SurfaceDesc desc = PictureDesc(
            width, height, dd::kSurfaceOverlay | dd::kSurfaceVideoMemory, &candidate.format);
        // A local receives each attempt, so a refused format does not touch pictureSurface.
        // Setting overlayActive is left to the caller.
        std::shared_ptr<dd::Surface> surface;
        if (directDraw->CreateSurface(desc, surface) == dd::kOk && surface) {
            pictureSurface = std::move(surface);
            colourSpace = candidate.code;
            return 0;
        }
    }
    ForgetPictureSurface();
    return -1;
}

} // namespace qelvano::display
