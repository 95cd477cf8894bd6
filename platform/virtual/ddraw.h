// The virtual display system: one in-memory screen per monitor of a window service, whose
// pixels tests can read. What each device can do (capabilities, the primary surface's
// pixel format, FOURCC and overlay support) is set per monitor, and faults are made on
// demand: busy or lost locks, lost surfaces, failing creates.
//
// A blit onto a primary surface stretches the source rectangle onto the destination and
// writes only the pixels inside the attached clipper's window (its whole window rectangle,
// frame included) and inside the screen. An overlay shown with UpdateOverlay is drawn onto
// the screen the same way, without a clipper. Every operation may be called from any
// thread; each surface and each screen has a lock of its own, so that ports presenting
// at once do not wait for each other.
//
// A blit's pixels are drawn when they can first be told apart: when the screen is read
// (PixelAt, a Lock of a primary surface) or its source is about to change (locked or
// destroyed). A blit that a later one covers whole is never drawn; what the screen shows
// is the same as if every blit had been drawn at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ddraw.h"
#include "platform/ddraw_stretch.h"
#include "platform/window.h"

namespace qelvano::platform::ddraw {

// What one virtual device can do.
struct VirtualDeviceConfig {
    Caps caps{kCapsBlt | kCapsBltStretch | kCapsBltFourcc, 0, 0, 0, 0, 0, 0};
    bool getCapsFails = false;
    PixelFormat primaryFormat = Rgb32Format();
    bool offscreenYV12 = true; // off-screen surfaces in these FOURCC formats can be made
    bool offscreenYUY2 = true;
    // Overlay surfaces (only where caps has kCapsOverlay) in these formats can be made.
    bool overlayYV12 = true;
    bool overlayYUY2 = true;
    bool overlayRgb = true;
    // False: blits and overlays are checked and counted but leave the screen's pixels as
    // they are (the drawing's cost left out, as a hardware blitter would take it).
    bool drawPixels = true;

    static PixelFormat Rgb32Format() { return {kPixelRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}; }
    static PixelFormat Rgb24Format() { return {kPixelRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}; }
    static PixelFormat Rgb565Format() { return {kPixelRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0}; }
    static PixelFormat Rgb555Format() { return {kPixelRgb, 0, 16, 0x7C00, 0x3E0, 0x1F, 0}; }
    static PixelFormat Palette8Format() { return {kPixelRgb | kPixelPaletteIndexed8, 0, 8, 0, 0, 0, 0}; }
};

// One blit or overlay update onto a primary surface, as the device saw it.
struct VirtualBlit {
    MonitorHandle monitor = 0;
    Rect dest;              // in the device's display coordinates
    Rect source;            // in source pixels
    WindowHandle clipWindow = 0; // the clipper's window, 0 when none
    uint32_t flags = 0;
    bool overlay = false;
};

struct VirtualOverlayState {
    bool visible = false;
    Rect source;
    Rect dest;
};

class VirtualDisplaySystem final : public DisplaySystem {
public:
    // Devices follow the monitors of `windows`, which must outlive the system.
    explicit VirtualDisplaySystem(WindowService &windows);
    // Devices follow the monitors of Windows(), whichever service it is at each call.
    VirtualDisplaySystem();
    ~VirtualDisplaySystem() override;

    // DisplaySystem
    Result Enumerate(const std::function<bool(const DeviceInfo &)> &callback,
                     uint32_t flags) override;
    Result CreateDevice(const Guid *guid, std::shared_ptr<Device> &device) override;

    // Configuration, for devices created afterwards: of every monitor, or of one.
    void Configure(const VirtualDeviceConfig &config);
    void Configure(MonitorHandle monitor, const VirtualDeviceConfig &config);

    // Faults. The next `count` locks give `result` (kWasStillDrawing: busy); the next
    // `count` CreateSurface calls give kOutOfVideoMemory; the next `count` CreateDevice
    // calls give kNoDirectDrawHardware; the next `count` Restore calls fail.
    void FailLocks(int count, Result result = kWasStillDrawing);
    void FailCreateSurfaces(int count);
    void FailCreateDevices(int count);
    void FailRestores(int count);
    // Every surface that exists now is lost until it is restored.
    void LoseSurfaces();

    // The screen of `monitor`, in its primary format; all black at first. Colour at (x, y)
    // in the monitor's own coordinates; black outside.
    Rgb PixelAt(MonitorHandle monitor, int32_t x, int32_t y);
    void FillScreen(MonitorHandle monitor, Rgb colour);

    // What happened so far.
    int DevicesCreated();
    MonitorHandle LastDeviceMonitor(); // the monitor of the last device created
    int SurfacesCreated();
    int SurfacesAlive();
    std::vector<VirtualBlit> Blits();  // in order, oldest first
    void ClearBlits();
    VirtualOverlayState Overlay(MonitorHandle monitor);
    // The window of the clipper attached to the newest live primary surface, 0 when none.
    WindowHandle PrimaryClipperWindow();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace qelvano::platform::ddraw
