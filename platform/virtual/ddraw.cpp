// The virtual display system and its devices: configuration per monitor, faults on
// demand, and what tests read back.
#include "platform/virtual/ddraw.h"

#include <optional>

#include "platform/ddraw_monitors.h"
#include "platform/virtual/ddraw_state.h"
#include "platform/virtual/ddraw_surface.h"

namespace qelvano::platform::ddraw {

using State = VirtualDisplaySystem::State;

namespace {

// Calls on the display system become devices, surfaces and screens that share one State, held by
// shared_ptr. Enumerate and CreateDevice map identifiers to monitors through the table below; a
// device then checks surface requests against its copy of the configuration and lists each surface
// it makes in the State. The test-facing methods set configuration and fault counts there, or read
// counters and pixels back. The State's lock is held for short steps and released before a
// screen's or surface's lock is taken.
const MonitorDevices kDevices('V', "Primary virtual display", "Virtual display");

// Flags must equal kPixelRgb exactly, so a palette format or one with an alpha mask is refused. A
// 16-bit format passes with masks F800/7E0/1F or 7C00/3E0/1F, but not with red and blue swapped.
bool IsStandardRgb(const PixelFormat &f)
{
    using C = VirtualDeviceConfig;
    for (const PixelFormat &known :
         {C::Rgb32Format(), C::Rgb24Format(), C::Rgb565Format(), C::Rgb555Format()})
        if (f.flags == kPixelRgb && f.rgbBitCount == known.rgbBitCount &&
            f.redMask == known.redMask && f.greenMask == known.greenMask &&
            f.blueMask == known.blueMask && f.alphaMask == 0)
            return true;
    return false;
}


class VirtualDevice final : public Device {
public:
    VirtualDevice(std::shared_ptr<State> state, MonitorHandle monitor,
                  const VirtualDeviceConfig &config)
        : state_(std::move(state)), monitor_(monitor), config_(config)
    {
    }

    Result SetCooperativeLevel(WindowHandle, uint32_t flags) override
    {
        return flags & kCooperativeNormal ? kOk : kInvalidParams;
    }

    Result GetCaps(Caps &caps) override
    {
        // On this failure the caller's structure is left untouched.
        if (config_.getCapsFails)
            return kGeneric;
        caps = config_.caps;
        return kOk;
    }

    Result CreateSurface(const SurfaceDesc &desc, std::shared_ptr<Surface> &surface) override
    {
        {
            // The fault is taken before the description is checked, so even an invalid request
            // uses one up. The block ends the lock here because ScreenAt below locks the same
            // non-recursive mutex.
            std::lock_guard guard(state_->lock);
            if (state_->failCreateSurfaces > 0) {
                --state_->failCreateSurfaces;
                return kOutOfVideoMemory;
            }
        }
        if (!(desc.flags & kDescCaps))
            return kInvalidParams;
        std::shared_ptr<VirtualSurface> made;
        const bool primary = desc.caps & kSurfacePrimary;
        if (primary) {
            // A monitor the window service cannot describe gives a 1 by 1 area, so the primary
            // surface is still made.
            const Rect area = state_->MonitorArea(monitor_);
            State::Screen &screen = state_->ScreenAt(monitor_);
            {
                std::lock_guard pixels(screen.lock);
                // A screen that already has this format and size keeps its pixels and pending
                // blits; otherwise it starts again in black.
                screen.Fit(config_.primaryFormat, area);
            }
            made = std::make_shared<VirtualSurface>(state_, monitor_, VirtualSurface::Kind::primary,
                                                    config_.primaryFormat, 0, 0,
                                                    config_.drawPixels);
        } else {
            // Both size flags are needed, since either dimension would otherwise be unset. The
            // 16384 limit also keeps the casts to int32_t below in range, and a 32-bit surface of
            // the largest size at 2^30 bytes.
            if ((desc.flags & (kDescWidth | kDescHeight)) != (kDescWidth | kDescHeight) ||
                desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384)
                return kInvalidParams;
            const bool overlay = desc.caps & kSurfaceOverlay;
            if (overlay && !(config_.caps.caps & kCapsOverlay))
                return kNoOverlayHardware;
            // An off-screen surface that names no format takes the primary's, even one that would
            // be refused if named, such as an 8-bit palette format.
            PixelFormat format = config_.primaryFormat;
            if (desc.flags & kDescPixelFormat) {
                format = desc.pixelFormat;
                const bool yv12 = (format.flags & kPixelFourcc) && format.fourcc == kFourccYV12;
                const bool yuy2 = (format.flags & kPixelFourcc) && format.fourcc == kFourccYUY2;
                const bool rgb = IsStandardRgb(format);
                // Standard RGB is accepted for every off-screen surface, while overlays need
                // overlayRgb; the FOURCC formats have separate switches for the two kinds.
                const bool accepted =
                    overlay ? (yv12 && config_.overlayYV12) || (yuy2 && config_.overlayYUY2) ||
                                  (rgb && config_.overlayRgb)
                            : (yv12 && config_.offscreenYV12) ||
                                  (yuy2 && config_.offscreenYUY2) || rgb;
                if (!accepted)
                    return kInvalidPixelFormat;
                // Keeps only the FOURCC code, so stray bit counts or masks from the caller do not
                // end up in the surface's format.
                if (format.flags & kPixelFourcc)
                    format = {kPixelFourcc, format.fourcc, 0, 0, 0, 0, 0};
            } else if (overlay) {
                return kInvalidPixelFormat;
            }
            made = std::make_shared<VirtualSurface>(
                state_, monitor_,
                overlay ? VirtualSurface::Kind::overlay : VirtualSurface::Kind::offscreen, format,
                int32_t(desc.width), int32_t(desc.height), config_.drawPixels);
        }
        {
            // Only a surface that was really made is counted. A primary goes into both lists: one
            // serves PrimaryClipperWindow, the other LoseSurfaces and SurfacesAlive.
            std::lock_guard guard(state_->lock);
            if (primary)
                State::List(state_->primaries, made);
            ++state_->surfacesCreated;
            State::List(state_->surfaces, made);
        }
        // Outside the lock: a surface the caller held goes here, and it may draw its
        // pending blits on its way out.
        surface = std::move(made);
        return kOk;
    }

    Result CreateClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper) override
    {
        return CreateWindowClipper(flags, clipper);
    }

private:
    // Shared, so a device goes on working with the same state after the display system object is
    // gone.
    std::shared_ptr<State> state_;
    MonitorHandle monitor_;
    // A copy taken at creation; a later Configure does not reach this device.
    VirtualDeviceConfig config_;
};

// Call with the state's lock held. The order of the remaining entries is kept, which
// PrimaryClipperWindow relies on.
template <typename T>
void Prune(std::vector<std::weak_ptr<T>> &list)
{
    std::erase_if(list, [](const std::weak_ptr<T> &w) { return w.expired(); });
}

} // namespace

VirtualDisplaySystem::VirtualDisplaySystem(WindowService &windows)
    : state_(std::make_shared<State>(&windows))
{
}

VirtualDisplaySystem::VirtualDisplaySystem() : state_(std::make_shared<State>(nullptr)) {}

VirtualDisplaySystem::~VirtualDisplaySystem() = default;

Result VirtualDisplaySystem::Enumerate(const std::function<bool(const DeviceInfo &)> &callback,
                                       uint32_t flags)
{
    // The state's lock is not held here, so the callback may create a device on this system.
    kDevices.Enumerate(state_->Windows(), callback, flags);
    return kOk;
}

Result VirtualDisplaySystem::CreateDevice(const Guid *guid, std::shared_ptr<Device> &device)
{
    // An identifier that matches nothing is a bad parameter, whereas a match with monitor 0
    // reports missing hardware below. Neither case uses up a requested fault or changes the
    // counters.
    const std::optional<MonitorHandle> found = kDevices.MonitorOf(state_->Windows(), guid);
    if (!found)
        return kInvalidParams;
    const MonitorHandle monitor = *found;
    std::lock_guard guard(state_->lock);
    if (!monitor)
        return kNoDirectDrawHardware;
    if (state_->failCreateDevices > 0) {
        --state_->failCreateDevices;
        return kNoDirectDrawHardware;
    }
    ++state_->devicesCreated;
    state_->lastDeviceMonitor = monitor;
    auto it = state_->configs.find(monitor);
    // Looked up directly because ConfigFor would lock the mutex already held here.
    const VirtualDeviceConfig config = it != state_->configs.end() ? it->second : state_->defaultConfig;
    device = std::make_shared<VirtualDevice>(state_, monitor, config);
    return kOk;
}

void VirtualDisplaySystem::Configure(const VirtualDeviceConfig &config)
{
    std::lock_guard guard(state_->lock);
    state_->defaultConfig = config;
    // Drops the per-monitor settings too, so set the general configuration first and single
    // monitors after it.
    state_->configs.clear();
}

void VirtualDisplaySystem::Configure(MonitorHandle monitor, const VirtualDeviceConfig &config)
{
    std::lock_guard guard(state_->lock);
    state_->configs[monitor] = config;
}

void VirtualDisplaySystem::FailLocks(int count, Result result)
{
    std::lock_guard guard(state_->lock);
    state_->failLocks = count;
    state_->failLockResult = result;
}

void VirtualDisplaySystem::FailCreateSurfaces(int count)
{
    std::lock_guard guard(state_->lock);
    // Replaces what is left of an earlier request instead of adding to it: 3 followed by 1 leaves
    // one failure, and 0 cancels.
    state_->failCreateSurfaces = count;
}

void VirtualDisplaySystem::FailCreateDevices(int count)
{
    std::lock_guard guard(state_->lock);
    state_->failCreateDevices = count;
}

void VirtualDisplaySystem::FailRestores(int count)
{
    std::lock_guard guard(state_->lock);
    state_->failRestores = count;
}

void VirtualDisplaySystem::LoseSurfaces()
{
    // Declared outside the locked block so that the references outlive the guard. One of them may
    // turn out to be the last, and a surface's destructor can draw pending blits, which takes
    // screen locks that come before the state's lock.
    std::vector<std::shared_ptr<VirtualSurface>> alive;
    {
        std::lock_guard guard(state_->lock);
        Prune(state_->surfaces);
        for (auto &weak : state_->surfaces)
            if (auto surface = weak.lock())
                alive.push_back(std::move(surface));
    }
    for (const auto &surface : alive)
        surface->Lose();
}

Rgb VirtualDisplaySystem::PixelAt(MonitorHandle monitor, int32_t x, int32_t y)
{
    // The pointer stays good after FindScreen lets go of the state's lock, because screens are
    // never removed and map entries do not move.
    State::Screen *screen = state_->FindScreen(monitor);
    if (!screen)
        return {};
    std::lock_guard pixels(screen->lock);
    if (x < 0 || y < 0 || x >= screen->width || y >= screen->height)
        return {};
    // Blits are deferred, so without this the pixel could be older than the last blit.
    screen->DrawPending();
    return ReadPixel(screen->View(), x, y);
}

void VirtualDisplaySystem::FillScreen(MonitorHandle monitor, Rgb colour)
{
    // Uses the monitor's current configuration, not the copy an existing device holds; if the
    // formats differ, Fit remakes the screen. These three lookups come before the screen's lock,
    // which must not be requested while the state's lock is held.
    const PixelFormat format = state_->ConfigFor(monitor).primaryFormat;
    const Rect area = state_->MonitorArea(monitor);
    State::Screen &screen = state_->ScreenAt(monitor);
    std::lock_guard pixels(screen.lock);
    screen.Fit(format, area);
    // Left in place, these older blits would be drawn over the new colour at the next read.
    screen.DropPending(); // painted over
    const PixelView view = screen.View();
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x)
            WritePixel(view, x, y, colour);
}

int VirtualDisplaySystem::DevicesCreated()
{
    std::lock_guard guard(state_->lock);
    return state_->devicesCreated;
}

MonitorHandle VirtualDisplaySystem::LastDeviceMonitor()
{
    std::lock_guard guard(state_->lock);
    return state_->lastDeviceMonitor;
}

int VirtualDisplaySystem::SurfacesCreated()
{
    std::lock_guard guard(state_->lock);
    return state_->surfacesCreated;
}

int VirtualDisplaySystem::SurfacesAlive()
{
    std::lock_guard guard(state_->lock);
    // Entries of destroyed surfaces linger until pruned, so the size is a count of live ones only
    // after this.
    Prune(state_->surfaces);
    return int(state_->surfaces.size());
}

std::vector<VirtualBlit> VirtualDisplaySystem::Blits()
{
    std::lock_guard guard(state_->lock);
    // A copy, and only of recent history: when 4096 records are held, the next one first discards
    // the oldest 2048.
    return state_->blits;
}

void VirtualDisplaySystem::ClearBlits()
{
    std::lock_guard guard(state_->lock);
    state_->blits.clear();
}

VirtualOverlayState VirtualDisplaySystem::Overlay(MonitorHandle monitor)
{
    // A monitor with no screen yet reports an overlay that is not visible.
    State::Screen *screen = state_->FindScreen(monitor);
    if (!screen)
        return {};
    std::lock_guard pixels(screen->lock);
    return screen->overlay;
}

WindowHandle VirtualDisplaySystem::PrimaryClipperWindow()
{
    // Outlives the guard, so the clipper is queried, and a possibly last reference dropped,
    // without the state's lock.
    std::shared_ptr<VirtualSurface> newest;
    {
        std::lock_guard guard(state_->lock);
        Prune(state_->primaries);
        if (state_->primaries.empty())
            return 0;
        // Surfaces are appended as they are made, so the last entry is the newest. It may expire
        // just after pruning, and the result is then 0 even if an older primary is alive.
        newest = state_->primaries.back().lock();
    }
    return newest ? newest->ClipperWindow() : 0;
}

} // namespace qelvano::platform::ddraw
