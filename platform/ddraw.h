// The display device: a DirectDraw-shaped service that the display surface draws through.
//
// A DisplaySystem enumerates one device per monitor and creates devices; a Device makes
// surfaces (the primary surface that stands for its monitor's screen, off-screen and
// overlay picture surfaces) and clippers; a Surface is locked for writing, blitted onto
// the primary surface with stretching and clipping to a window, or, as an overlay, shown
// over the screen.
//
// Results are DirectDraw's codes (kOk, kSurfaceLost, ...), so that a Windows build can
// pass the real ones through. Objects are reference-counted like DirectDraw's: a
// shared_ptr is one reference, and resetting it is the release. A surface keeps its
// device's state alive.
//
// Threads: DisplaySystem operations may be called from any thread. A Device, its surfaces
// and its clippers may be used from any thread, one thread at a time (the display surface
// serialises them with its lock).
//
// Coordinates: rectangles on a primary surface are in the device's own display
// coordinates, whose origin is the top left corner of the device's monitor. The one
// exception is a window's frame rectangle as GetWindowRect gives it, which callers may pass
// as they have it (screen coordinates); on the primary monitor the two are the same.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bits.h"
#include "platform/window.h"

namespace qelvano::platform::ddraw {

using Result = int32_t;

// DirectDraw's result codes (MAKE_DDHRESULT and the system's generic ones).
constexpr Result kOk = 0;
constexpr Result kGeneric = int32_t(0x80004005);            // DDERR_GENERIC
constexpr Result kUnsupported = int32_t(0x80004001);        // DDERR_UNSUPPORTED
constexpr Result kInvalidParams = int32_t(0x80070057);      // DDERR_INVALIDPARAMS
constexpr Result kOutOfMemory = int32_t(0x8007000E);        // DDERR_OUTOFMEMORY
constexpr Result kInvalidPixelFormat = int32_t(0x88760091); // DDERR_INVALIDPIXELFORMAT
constexpr Result kNoClipperAttached = int32_t(0x887600CD);  // DDERR_NOCLIPPERATTACHED
constexpr Result kNoOverlayHardware = int32_t(0x88760104);  // DDERR_NOOVERLAYHW
constexpr Result kOutOfVideoMemory = int32_t(0x8876017C);   // DDERR_OUTOFVIDEOMEMORY
constexpr Result kSurfaceLost = int32_t(0x887601C2);        // DDERR_SURFACELOST
constexpr Result kWasStillDrawing = int32_t(0x8876021C);    // DDERR_WASSTILLDRAWING (busy)
constexpr Result kNotLocked = int32_t(0x88760248);          // DDERR_NOTLOCKED
constexpr Result kNoDirectDrawHardware = int32_t(0x887600B5); // DDERR_NODIRECTDRAWHW

// Enumerate flags.
constexpr uint32_t kEnumAttachedSecondaryDevices = 1; // DDENUM_ATTACHEDSECONDARYDEVICES

// Cooperative level flags.
constexpr uint32_t kCooperativeNormal = 8; // DDSCL_NORMAL

// Capability bits of Caps::caps.
constexpr uint32_t kCapsAlignBoundaryDest = 0x2;  // DDCAPS_ALIGNBOUNDARYDEST
constexpr uint32_t kCapsAlignSizeDest = 0x4;      // DDCAPS_ALIGNSIZEDEST
constexpr uint32_t kCapsAlignSizeSrc = 0x10;      // DDCAPS_ALIGNSIZESRC
constexpr uint32_t kCapsOverlay = 0x800;          // DDCAPS_OVERLAY
constexpr uint32_t kCapsOverlayStretch = 0x4000;  // DDCAPS_OVERLAYSTRETCH
constexpr uint32_t kCapsBlt = 0x40;               // DDCAPS_BLT
constexpr uint32_t kCapsBltStretch = 0x200;       // DDCAPS_BLTSTRETCH
constexpr uint32_t kCapsBltFourcc = 0x100;        // DDCAPS_BLTFOURCC

// Surface description flags (SurfaceDesc::flags).
constexpr uint32_t kDescCaps = 0x1;          // DDSD_CAPS
constexpr uint32_t kDescHeight = 0x2;        // DDSD_HEIGHT
constexpr uint32_t kDescWidth = 0x4;         // DDSD_WIDTH
constexpr uint32_t kDescPitch = 0x8;         // DDSD_PITCH
constexpr uint32_t kDescPixelFormat = 0x1000; // DDSD_PIXELFORMAT
constexpr uint32_t kDescLpSurface = 0x800;   // DDSD_LPSURFACE

// Surface capability bits (SurfaceDesc::caps).
constexpr uint32_t kSurfaceOffscreenPlain = 0x40; // DDSCAPS_OFFSCREENPLAIN
constexpr uint32_t kSurfaceOverlay = 0x80;        // DDSCAPS_OVERLAY
constexpr uint32_t kSurfacePrimary = 0x200;       // DDSCAPS_PRIMARYSURFACE
constexpr uint32_t kSurfaceVideoMemory = 0x4000;  // DDSCAPS_VIDEOMEMORY

// Pixel format flags (PixelFormat::flags).
constexpr uint32_t kPixelFourcc = 0x4;           // DDPF_FOURCC
constexpr uint32_t kPixelPaletteIndexed8 = 0x20; // DDPF_PALETTEINDEXED8
constexpr uint32_t kPixelRgb = 0x40;             // DDPF_RGB

// Lock flags.
constexpr uint32_t kLockWait = 0x1;         // DDLOCK_WAIT
constexpr uint32_t kLockDoNotWait = 0x4000; // DDLOCK_DONOTWAIT

// Blit flags.
constexpr uint32_t kBltWait = 0x01000000;      // DDBLT_WAIT
constexpr uint32_t kBltDoNotWait = 0x08000000; // DDBLT_DONOTWAIT

// Overlay flags.
constexpr uint32_t kOverlayHide = 0x200;  // DDOVER_HIDE
constexpr uint32_t kOverlayShow = 0x4000; // DDOVER_SHOW

constexpr uint32_t kFourccYV12 = FourCC('Y', 'V', '1', '2');
constexpr uint32_t kFourccYUY2 = FourCC('Y', 'U', 'Y', '2');

struct Guid {
    std::array<uint8_t, 16> bytes{};
    bool operator==(const Guid &) const = default;
};

// What a driver can do (the part of DDCAPS the display reads).
struct Caps {
    uint32_t caps = 0;               // kCaps... bits
    uint32_t minOverlayStretch = 0;  // in thousandths: 1000 is 1.0
    uint32_t maxOverlayStretch = 0;
    uint32_t alignSizeSrc = 0;       // overlay source width must be a multiple of this
    uint32_t alignSizeDest = 0;      // overlay destination width must be a multiple of this
    uint32_t alignBoundaryDest = 0;  // overlay destination left must be a multiple of this
    uint32_t alignBoundarySrc = 0;
};

struct PixelFormat {
    uint32_t flags = 0;  // kPixel... bits
    uint32_t fourcc = 0; // with kPixelFourcc
    uint32_t rgbBitCount = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t alphaMask = 0;
    bool operator==(const PixelFormat &) const = default;
};

// A surface's description: what CreateSurface is asked for, and what Lock fills in.
struct SurfaceDesc {
    uint32_t flags = 0; // kDesc... bits: which fields are valid
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t pitch = 0;         // bytes from one row to the next (filled by Lock)
    uint8_t *memory = nullptr; // the locked memory (filled by Lock)
    PixelFormat pixelFormat;
    uint32_t caps = 0; // kSurface... bits
};

struct DeviceInfo {
    Guid guid;
    bool hasGuid = false; // false: the default device (the primary display)
    std::string description;
    std::string name;
    MonitorHandle monitor = 0; // 0 for the default device's first entry
};

// Restricts blits onto a primary surface to a window.
class Clipper {
public:
    virtual ~Clipper() = default;
    // Binds the clipper to `window` (flags must be 0). kOk, or kInvalidParams.
    virtual Result SetWindow(uint32_t flags, WindowHandle window) = 0;
    // The bound window, 0 when none.
    virtual WindowHandle Window() const = 0;
};

class Surface {
public:
    virtual ~Surface() = default;

    // Locks the whole surface (rect must be null) and fills `desc` with its size, pitch,
    // pixel format and memory, which stay valid until Unlock. With kLockDoNotWait a busy
    // surface gives kWasStillDrawing at once; kLockWait waits. kSurfaceLost when lost.
    // YV12 memory holds the Y plane, then the V plane at height x pitch, then the U plane
    // at height x pitch + (height / 2) x (pitch / 2), both at half pitch.
    virtual Result Lock(const Rect *rect, SurfaceDesc &desc, uint32_t flags) = 0;
    // Ends the lock; what was written is the surface's content. kNotLocked when not locked.
    virtual Result Unlock() = 0;
    // On a primary surface: draws `sourceRect` of `source` (the whole surface when null)
    // stretched onto `destRect` (the whole screen when null), clipped to the window of the
    // attached clipper and to the screen. kSurfaceLost when either surface is lost,
    // kWasStillDrawing when busy with kBltDoNotWait. Without a clipper window the virtual
    // device clips to the screen only; the x11 device, which draws only into windows,
    // gives kNoClipperAttached.
    virtual Result Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
                       uint32_t flags) = 0;
    // On an overlay surface: kOverlayShow places `sourceRect` (whole surface when null)
    // stretched onto `destRect` of `dest` (a primary surface); kOverlayHide hides it.
    // kUnsupported when this is not an overlay.
    virtual Result UpdateOverlay(const Rect *sourceRect, Surface &dest, const Rect *destRect,
                                 uint32_t flags) = 0;
    // The attached clipper: kOk and a reference, or kNoClipperAttached.
    virtual Result GetClipper(std::shared_ptr<Clipper> &clipper) = 0;
    // Attaches `clipper` (null detaches); the surface holds a reference.
    virtual Result SetClipper(std::shared_ptr<Clipper> clipper) = 0;
    // Gives back the memory of a lost surface (content undefined). kOk, or an error while
    // the display cannot be used.
    virtual Result Restore() = 0;
    virtual bool IsLost() const = 0;
};

class Device {
public:
    virtual ~Device() = default;

    // `window` may be 0 with kCooperativeNormal. kOk or kInvalidParams.
    virtual Result SetCooperativeLevel(WindowHandle window, uint32_t flags) = 0;
    // The driver's capabilities. kOk or an error.
    virtual Result GetCaps(Caps &caps) = 0;
    // Creates a surface as `desc` asks: kSurfacePrimary (only caps), or kSurfaceOffscreenPlain
    // or kSurfaceOverlay with width and height and, with kDescPixelFormat, a FOURCC or RGB
    // format (without it, the primary surface's format). kOk and the new surface, else
    // kInvalidPixelFormat, kNoOverlayHardware, kOutOfVideoMemory, kInvalidParams, ...
    virtual Result CreateSurface(const SurfaceDesc &desc, std::shared_ptr<Surface> &surface) = 0;
    // Creates a clipper bound to no window (flags must be 0).
    virtual Result CreateClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper) = 0;
};

class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;

    // Calls `callback` for the default device and, with kEnumAttachedSecondaryDevices,
    // for each monitor's device, until it returns false. kOk.
    virtual Result Enumerate(const std::function<bool(const DeviceInfo &)> &callback,
                             uint32_t flags) = 0;
    // Creates the device of `guid` (null: the default device). kOk and the device, else
    // kInvalidParams (unknown GUID) or kNoDirectDrawHardware.
    virtual Result CreateDevice(const Guid *guid, std::shared_ptr<Device> &device) = 0;
};

// The process's display system; it follows the window service's backend
// (ActiveVideoBackend()). Never destroyed.
DisplaySystem &Displays();

namespace testing {

// Makes `system` what Displays() returns for the guard's lifetime. Guards nest. Install
// and remove them only while no other thread uses Displays().
class DisplaySystemOverride final {
public:
    explicit DisplaySystemOverride(DisplaySystem &system);
    ~DisplaySystemOverride();
    DisplaySystemOverride(const DisplaySystemOverride &) = delete;
    DisplaySystemOverride &operator=(const DisplaySystemOverride &) = delete;

private:
    DisplaySystem *previous_;
};

} // namespace testing

} // namespace qelvano::platform::ddraw
