#include "platform/virtual/ddraw.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/ddraw_monitors.h"

namespace qelvano::platform::ddraw {

namespace {

constexpr int32_t kAlign = 64;

int32_t AlignUp(int32_t value, int32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

const MonitorDevices kDevices('V', "Primary virtual display", "Virtual display");

bool IsStandardRgb(const PixelFormat &f)
{
    const VirtualDeviceConfig c;
    for (const PixelFormat &known : {c.Rgb32Format(), c.Rgb24Format(), c.Rgb565Format(),
                                     c.Rgb555Format()})
        if (f.flags == kPixelRgb && f.rgbBitCount == known.rgbBitCount &&
            f.redMask == known.redMask && f.greenMask == known.greenMask &&
            f.blueMask == known.blueMask && f.alphaMask == 0)
            return true;
    return false;
}

class VirtualClipper;
class VirtualSurface;

} // namespace

struct VirtualDisplaySystem::State {
    explicit State(WindowService *w) : fixedWindows(w) {}

    // The window service given, else the process's as it is at each call.
    WindowService &Windows() const { return fixedWindows ? *fixedWindows : platform::Windows(); }

    struct Screen {
        PixelFormat format;
        int32_t width = 0;
        int32_t height = 0;
        int32_t pitch = 0;
        std::vector<uint8_t> memory;
        VirtualOverlayState overlay;

        PixelView View() { return {memory.data(), pitch, width, height, format}; }
    };

    VirtualDeviceConfig ConfigFor(MonitorHandle monitor) const
    {
        auto it = configs.find(monitor);
        return it != configs.end() ? it->second : defaultConfig;
    }

    // The screen of `monitor` in `format`, made (black) or remade when either changed.
    Screen &ScreenFor(MonitorHandle monitor, const PixelFormat &format)
    {
        MonitorInfo info;
        if (!Windows().GetMonitorInfo(monitor, info))
            info.area = {0, 0, 1, 1};
        Screen &screen = screens[monitor];
        if (!(screen.format == format) || screen.width != info.area.Width() ||
            screen.height != info.area.Height()) {
            screen.format = format;
            screen.width = std::max(1, info.area.Width());
            screen.height = std::max(1, info.area.Height());
            screen.pitch = AlignUp(screen.width * std::max(1, BytesPerPixel(format)), kAlign);
            screen.memory.assign(size_t(screen.pitch) * size_t(screen.height), 0);
        }
        return screen;
    }

    Screen *FindScreen(MonitorHandle monitor)
    {
        auto it = screens.find(monitor);
        return it == screens.end() ? nullptr : &it->second;
    }

    WindowService *fixedWindows;
    std::mutex lock;
    VirtualDeviceConfig defaultConfig;
    std::map<MonitorHandle, VirtualDeviceConfig> configs;
    std::map<MonitorHandle, Screen> screens;

    int failLocks = 0;
    Result failLockResult = kWasStillDrawing;
    int failCreateSurfaces = 0;
    int failCreateDevices = 0;
    int failRestores = 0;

    int devicesCreated = 0;
    MonitorHandle lastDeviceMonitor = 0;
    int surfacesCreated = 0;
    std::vector<std::weak_ptr<VirtualSurface>> surfaces;
    std::vector<std::weak_ptr<VirtualSurface>> primaries;
    std::vector<VirtualBlit> blits;

    void Record(const VirtualBlit &blit)
    {
        constexpr size_t kKept = 4096; // the newest half is kept in long runs
        if (blits.size() >= kKept)
            blits.erase(blits.begin(), blits.begin() + kKept / 2);
        blits.push_back(blit);
    }

    // Lists a surface just made. A surface gone leaves its entry (and with it the surface's
    // memory, held by the shared control block) until the list is pruned: the expired
    // entries go whenever the list would grow, so that it never holds more than twice the
    // surfaces alive, however many a long run makes and releases.
    template <class T>
    static void List(std::vector<std::weak_ptr<T>> &list, const std::shared_ptr<T> &made)
    {
        if (list.size() == list.capacity())
            std::erase_if(list, [](const std::weak_ptr<T> &w) { return w.expired(); });
        list.push_back(made);
    }
};

using State = VirtualDisplaySystem::State;

namespace {

class VirtualClipper final : public Clipper {
public:
    explicit VirtualClipper(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Result SetWindow(uint32_t flags, WindowHandle window) override
    {
        if (flags)
            return kInvalidParams;
        std::lock_guard guard(state_->lock);
        window_ = window;
        return kOk;
    }

    WindowHandle Window() const override
    {
        std::lock_guard guard(state_->lock);
        return window_;
    }

    WindowHandle WindowLocked() const { return window_; }

private:
    std::shared_ptr<State> state_;
    WindowHandle window_ = 0;
};

class VirtualSurface final : public Surface {
public:
    enum class Kind { primary, offscreen, overlay };

    VirtualSurface(std::shared_ptr<State> state, MonitorHandle monitor, Kind kind,
                   const PixelFormat &format, int32_t width, int32_t height, bool drawPixels)
        : state_(std::move(state)), monitor_(monitor), kind_(kind), format_(format),
          width_(width), height_(height), drawPixels_(drawPixels)
    {
        if (kind_ == Kind::primary)
            return;
        // Rows and pitch are padded as a driver would: the colour conversion may write
        // whole blocks of pixels past an odd size.
        const int32_t paddedWidth = AlignUp(width_, 16);
        size_t size = 0;
        if (format_.flags & kPixelFourcc) {
            if (format_.fourcc == kFourccYV12) {
                pitch_ = AlignUp(paddedWidth, kAlign);
                size = size_t(pitch_) * size_t(height_) + size_t(pitch_ / 2) * size_t(height_);
            } else {
                pitch_ = AlignUp(paddedWidth * 2, kAlign);
                size = size_t(pitch_) * size_t(height_);
            }
        } else {
            pitch_ = AlignUp(paddedWidth * BytesPerPixel(format_), kAlign);
            size = size_t(pitch_) * size_t(height_);
        }
        memory_.assign(size + size_t(pitch_) * 2, 0);
    }

    Result Lock(const Rect *rect, SurfaceDesc &desc, uint32_t flags) override
    {
        if (rect)
            return kInvalidParams;
        std::lock_guard guard(state_->lock);
        if (locked_)
            return kWasStillDrawing;
        if (state_->failLocks > 0 &&
            ((flags & kLockDoNotWait) || state_->failLockResult != kWasStillDrawing)) {
            --state_->failLocks;
            return state_->failLockResult;
        }
        if (lost_)
            return kSurfaceLost;
        PixelView view = ViewLocked();
        desc = {};
        desc.flags = kDescCaps | kDescWidth | kDescHeight | kDescPitch | kDescPixelFormat |
                     kDescLpSurface;
        desc.width = uint32_t(view.width);
        desc.height = uint32_t(view.height);
        desc.pitch = view.pitch;
        desc.memory = view.memory;
        desc.pixelFormat = format_;
        desc.caps = kind_ == Kind::primary   ? kSurfacePrimary
                    : kind_ == Kind::overlay ? kSurfaceOverlay | kSurfaceVideoMemory
                                             : kSurfaceOffscreenPlain;
        locked_ = true;
        return kOk;
    }

    Result Unlock() override
    {
        std::lock_guard guard(state_->lock);
        if (!locked_)
            return kNotLocked;
        locked_ = false;
        return kOk;
    }

    Result Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
               uint32_t flags) override
    {
        auto *src = dynamic_cast<VirtualSurface *>(source);
        if (!src || src == this)
            return kInvalidParams;
        std::lock_guard guard(state_->lock);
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
        if (s.Empty() || Intersect(s, whole) != s)
            return kInvalidParams;
        const Rect d = destRect ? *destRect : Rect{0, 0, screen->width, screen->height};
        if (d.Empty())
            return kInvalidParams;

        Rect clip{0, 0, screen->width, screen->height};
        WindowHandle clipWindow = 0;
        if (clipper_) {
            clipWindow = clipper_->WindowLocked();
            Rect windowRect;
            MonitorInfo info;
            if (clipWindow && state_->Windows().GetWindowRect(clipWindow, windowRect) &&
                state_->Windows().GetMonitorInfo(monitor_, info)) {
                windowRect.left -= info.area.left;
                windowRect.right -= info.area.left;
                windowRect.top -= info.area.top;
                windowRect.bottom -= info.area.top;
                clip = Intersect(clip, windowRect);
            } else if (clipWindow) {
                clip = {}; // the window is gone: nothing of it is visible
            }
        }
        state_->Record({monitor_, d, s, clipWindow, flags, false});
        if (drawPixels_)
            StretchBlit(screen->View(), d, clip, src->ViewLocked(), s);
        return kOk;
    }

    Result UpdateOverlay(const Rect *sourceRect, Surface &dest, const Rect *destRect,
                         uint32_t flags) override
    {
        auto *primary = dynamic_cast<VirtualSurface *>(&dest);
        std::lock_guard guard(state_->lock);
        if (kind_ != Kind::overlay)
            return kUnsupported;
        if (!primary || primary->kind_ != Kind::primary)
            return kInvalidParams;
        if (lost_ || primary->lost_)
            return kSurfaceLost;
        State::Screen *screen = state_->FindScreen(primary->monitor_);
        if (!screen)
            return kSurfaceLost;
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
        state_->Record({primary->monitor_, d, s, 0, flags, true});
        if (drawPixels_)
            StretchBlit(screen->View(), d, screenRect, ViewLocked(), s);
        return kOk;
    }

    Result GetClipper(std::shared_ptr<Clipper> &clipper) override
    {
        std::lock_guard guard(state_->lock);
        if (!clipper_)
            return kNoClipperAttached;
        clipper = clipper_;
        return kOk;
    }

    Result SetClipper(std::shared_ptr<Clipper> clipper) override
    {
        auto typed = std::dynamic_pointer_cast<VirtualClipper>(clipper);
        if (clipper && !typed)
            return kInvalidParams;
        std::lock_guard guard(state_->lock);
        clipper_ = std::move(typed);
        return kOk;
    }

    Result Restore() override
    {
        std::lock_guard guard(state_->lock);
        if (state_->failRestores > 0) {
            --state_->failRestores;
            return kGeneric;
        }
        lost_ = false;
        return kOk;
    }

    bool IsLost() const override
    {
        std::lock_guard guard(state_->lock);
        return lost_;
    }

    // With the state's lock held.
    void LoseLocked() { lost_ = true; }
    WindowHandle ClipperWindowLocked() const { return clipper_ ? clipper_->WindowLocked() : 0; }

private:
    PixelView ViewLocked()
    {
        if (kind_ == Kind::primary) {
            State::Screen &screen = state_->ScreenFor(monitor_, format_);
            return screen.View();
        }
        return {memory_.data(), pitch_, width_, height_, format_};
    }

    std::shared_ptr<State> state_;
    MonitorHandle monitor_;
    Kind kind_;
    PixelFormat format_;
    int32_t width_;
    int32_t height_;
    bool drawPixels_;
    int32_t pitch_ = 0;
    std::vector<uint8_t> memory_;
    bool locked_ = false;
    bool lost_ = false;
    std::shared_ptr<VirtualClipper> clipper_;
};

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
        if (config_.getCapsFails)
            return kGeneric;
        caps = config_.caps;
        return kOk;
    }

    Result CreateSurface(const SurfaceDesc &desc, std::shared_ptr<Surface> &surface) override
    {
        std::lock_guard guard(state_->lock);
        if (state_->failCreateSurfaces > 0) {
            --state_->failCreateSurfaces;
            return kOutOfVideoMemory;
        }
        if (!(desc.flags & kDescCaps))
            return kInvalidParams;
        std::shared_ptr<VirtualSurface> made;
        if (desc.caps & kSurfacePrimary) {
            state_->ScreenFor(monitor_, config_.primaryFormat);
            made = std::make_shared<VirtualSurface>(state_, monitor_, VirtualSurface::Kind::primary,
                                                    config_.primaryFormat, 0, 0,
                                                    config_.drawPixels);
            State::List(state_->primaries, made);
        } else {
            if ((desc.flags & (kDescWidth | kDescHeight)) != (kDescWidth | kDescHeight) ||
                desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384)
                return kInvalidParams;
            const bool overlay = desc.caps & kSurfaceOverlay;
            if (overlay && !(config_.caps.caps & kCapsOverlay))
                return kNoOverlayHardware;
            PixelFormat format = config_.primaryFormat;
            if (desc.flags & kDescPixelFormat) {
                format = desc.pixelFormat;
                const bool yv12 = (format.flags & kPixelFourcc) && format.fourcc == kFourccYV12;
                const bool yuy2 = (format.flags & kPixelFourcc) && format.fourcc == kFourccYUY2;
                const bool rgb = IsStandardRgb(format);
                const bool accepted =
                    overlay ? (yv12 && config_.overlayYV12) || (yuy2 && config_.overlayYUY2) ||
                                  (rgb && config_.overlayRgb)
                            : (yv12 && config_.offscreenYV12) ||
                                  (yuy2 && config_.offscreenYUY2) || rgb;
                if (!accepted)
                    return kInvalidPixelFormat;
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
        ++state_->surfacesCreated;
        State::List(state_->surfaces, made);
        surface = std::move(made);
        return kOk;
    }

    Result CreateClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper) override
    {
        if (flags)
            return kInvalidParams;
        clipper = std::make_shared<VirtualClipper>(state_);
        return kOk;
    }

private:
    std::shared_ptr<State> state_;
    MonitorHandle monitor_;
    VirtualDeviceConfig config_;
};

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
    kDevices.Enumerate(state_->Windows(), callback, flags);
    return kOk;
}

Result VirtualDisplaySystem::CreateDevice(const Guid *guid, std::shared_ptr<Device> &device)
{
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
    device = std::make_shared<VirtualDevice>(state_, monitor, state_->ConfigFor(monitor));
    return kOk;
}

void VirtualDisplaySystem::Configure(const VirtualDeviceConfig &config)
{
    std::lock_guard guard(state_->lock);
    state_->defaultConfig = config;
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
    std::lock_guard guard(state_->lock);
    Prune(state_->surfaces);
    for (auto &weak : state_->surfaces)
        if (auto surface = weak.lock())
            surface->LoseLocked();
}

Rgb VirtualDisplaySystem::PixelAt(MonitorHandle monitor, int32_t x, int32_t y)
{
    std::lock_guard guard(state_->lock);
    State::Screen *screen = state_->FindScreen(monitor);
    if (!screen || x < 0 || y < 0 || x >= screen->width || y >= screen->height)
        return {};
    return ReadPixel(screen->View(), x, y);
}

void VirtualDisplaySystem::FillScreen(MonitorHandle monitor, Rgb colour)
{
    std::lock_guard guard(state_->lock);
    State::Screen &screen = state_->ScreenFor(monitor, state_->ConfigFor(monitor).primaryFormat);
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
    Prune(state_->surfaces);
    return int(state_->surfaces.size());
}

std::vector<VirtualBlit> VirtualDisplaySystem::Blits()
{
    std::lock_guard guard(state_->lock);
    return state_->blits;
}

void VirtualDisplaySystem::ClearBlits()
{
    std::lock_guard guard(state_->lock);
    state_->blits.clear();
}

VirtualOverlayState VirtualDisplaySystem::Overlay(MonitorHandle monitor)
{
    std::lock_guard guard(state_->lock);
    State::Screen *screen = state_->FindScreen(monitor);
    return screen ? screen->overlay : VirtualOverlayState{};
}

WindowHandle VirtualDisplaySystem::PrimaryClipperWindow()
{
    std::lock_guard guard(state_->lock);
    Prune(state_->primaries);
    if (state_->primaries.empty())
        return 0;
    auto newest = state_->primaries.back().lock();
    return newest ? newest->ClipperWindowLocked() : 0;
}

} // namespace qelvano::platform::ddraw
