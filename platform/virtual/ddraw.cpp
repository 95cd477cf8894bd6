#include "platform/virtual/ddraw.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>

#include "platform/ddraw_monitors.h"

namespace qelvano::platform::ddraw {

namespace {

constexpr int32_t kAlign = 64;
// Blits a screen keeps undrawn before it draws them all at once.
constexpr size_t kMaxPendingBlits = 32;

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

bool Contains(const Rect &outer, const Rect &inner) { return Intersect(outer, inner) == inner; }

class VirtualClipper;
class VirtualSurface;

} // namespace

// Locks, outermost first: a surface's own lock (two surfaces taken together), a screen's
// lock, the state's lock; a clipper's lock is taken alone or innermost. The state's lock
// is held only for short steps, never while pixels are drawn.
struct VirtualDisplaySystem::State {
    explicit State(WindowService *w) : fixedWindows(w) {}

    // The window service given, else the process's as it is at each call.
    WindowService &Windows() const { return fixedWindows ? *fixedWindows : platform::Windows(); }

    // A blit onto a screen that is not drawn yet: it is drawn when the screen's pixels are
    // read, when its source is about to change (locked or destroyed), or never, when a
    // later blit covers all it would draw. Until then its source is not locked.
    struct PendingBlit {
        VirtualSurface *source = nullptr;
        Rect dest;
        Rect clip;
        Rect sourceRect;
        Rect Area() const { return Intersect(dest, clip); }
    };

    struct Screen {
        std::mutex lock; // everything below
        PixelFormat format;
        int32_t width = 0;
        int32_t height = 0;
        int32_t pitch = 0;
        std::vector<uint8_t> memory;
        VirtualOverlayState overlay;
        std::vector<PendingBlit> pending; // oldest first
        Screen *next = nullptr;           // the screen made before this one; never changes

        PixelView View() { return {memory.data(), pitch, width, height, format}; }

        // Remade (black, nothing pending) when the format or the monitor's size changed.
        void Fit(const PixelFormat &f, const Rect &area);
        void Add(const PendingBlit &blit);
        // Draws every pending blit, oldest first. A blit the stretch finds no memory for
        // is not drawn (the screen misses it): this runs in destructors.
        void DrawPending() noexcept;
        void DropPending();
    };

    VirtualDeviceConfig ConfigFor(MonitorHandle monitor)
    {
        std::lock_guard guard(lock);
        auto it = configs.find(monitor);
        return it != configs.end() ? it->second : defaultConfig;
    }

    Rect MonitorArea(MonitorHandle monitor) const
    {
        MonitorInfo info;
        if (!Windows().GetMonitorInfo(monitor, info))
            info.area = {0, 0, 1, 1};
        return info.area;
    }

    // The screen of `monitor`, made (empty) when there is none. Screens are never
    // removed: the reference stays valid as long as the state.
    Screen &ScreenAt(MonitorHandle monitor)
    {
        std::lock_guard guard(lock);
        const auto [it, made] = screens.try_emplace(monitor);
        if (made) {
            it->second.next = newestScreen.load(std::memory_order_relaxed);
            newestScreen.store(&it->second, std::memory_order_release);
        }
        return it->second;
    }

    Screen *FindScreen(MonitorHandle monitor)
    {
        std::lock_guard guard(lock);
        auto it = screens.find(monitor);
        return it == screens.end() ? nullptr : &it->second;
    }

    // Draws the pending blits of every screen (a source is about to change). Walks the
    // screens' own list, without the state's lock and without allocating: a surface's
    // destructor calls it.
    void DrawAllPending() noexcept
    {
        for (Screen *screen = newestScreen.load(std::memory_order_acquire); screen; screen = screen->next) {
            std::lock_guard guard(screen->lock);
            screen->DrawPending();
        }
    }

    // Under the lock.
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
    // surfaces alive, however many a long run makes and releases. Under the lock.
    template <class T>
    static void List(std::vector<std::weak_ptr<T>> &list, const std::shared_ptr<T> &made)
    {
        if (list.size() == list.capacity())
            std::erase_if(list, [](const std::weak_ptr<T> &w) { return w.expired(); });
        list.push_back(made);
    }

    WindowService *fixedWindows;
    std::mutex lock; // everything below
    VirtualDeviceConfig defaultConfig;
    std::map<MonitorHandle, VirtualDeviceConfig> configs;
    std::map<MonitorHandle, Screen> screens;
    std::atomic<Screen *> newestScreen{nullptr}; // the screens linked through Screen::next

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
};

using State = VirtualDisplaySystem::State;

namespace {

class VirtualClipper final : public Clipper {
public:
    Result SetWindow(uint32_t flags, WindowHandle window) override
    {
        if (flags)
            return kInvalidParams;
        std::lock_guard guard(lock_);
        window_ = window;
        return kOk;
    }

    WindowHandle Window() const override
    {
        std::lock_guard guard(lock_);
        return window_;
    }

private:
    mutable std::mutex lock_;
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

    ~VirtualSurface() override
    {
        // Blits of this surface not drawn yet are drawn before its pixels go.
        if (pending_.load() > 0)
            state_->DrawAllPending();
    }

    Result Lock(const Rect *rect, SurfaceDesc &desc, uint32_t flags) override
    {
        if (rect)
            return kInvalidParams;
        std::lock_guard guard(lock_);
        if (locked_)
            return kWasStillDrawing;
        {
            std::lock_guard state(state_->lock);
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
        std::lock_guard guard(lock_);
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
        if (s.Empty() || Intersect(s, whole) != s)
            return kInvalidParams;

        // The clipper's window, in the device's display coordinates.
        WindowHandle clipWindow = 0;
        std::optional<Rect> windowRect;
        if (clipper_) {
            clipWindow = clipper_->Window();
            Rect r;
            MonitorInfo info;
            if (clipWindow && state_->Windows().GetWindowRect(clipWindow, r) &&
                state_->Windows().GetMonitorInfo(monitor_, info)) {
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
            if (drawPixels_ && !Intersect(d, clip).Empty()) {
                screen->Add({src, d, clip, s});
                ++src->pending_;
            }
        }
        std::lock_guard state(state_->lock);
        state_->Record({monitor_, d, s, clipWindow, flags, false});
        return kOk;
    }

    Result UpdateOverlay(const Rect *sourceRect, Surface &dest, const Rect *destRect,
                         uint32_t flags) override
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
            screen->DrawPending();
            StretchBlit(screen->View(), d, screenRect, OwnView(), s);
        }
        return kOk;
    }

    Result GetClipper(std::shared_ptr<Clipper> &clipper) override
    {
        std::lock_guard guard(lock_);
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
        std::lock_guard guard(lock_);
        clipper_ = std::move(typed);
        return kOk;
    }

    Result Restore() override
    {
        std::lock_guard guard(lock_);
        {
            std::lock_guard state(state_->lock);
            if (state_->failRestores > 0) {
                --state_->failRestores;
                return kGeneric;
            }
        }
        lost_ = false;
        return kOk;
    }

    bool IsLost() const override
    {
        std::lock_guard guard(lock_);
        return lost_;
    }

    void Lose()
    {
        std::lock_guard guard(lock_);
        lost_ = true;
    }

    WindowHandle ClipperWindow() const
    {
        std::lock_guard guard(lock_);
        return clipper_ ? clipper_->Window() : 0;
    }

    // The surface's own pixels (none for a primary). Fixed at construction: blits read
    // them without the surface's lock, while no Lock can hand them out (see PendingBlit).
    PixelView OwnView() { return {memory_.data(), pitch_, width_, height_, format_}; }

    // Pending blits of this surface on every screen; changed under those screens' locks.
    std::atomic<int> pending_{0};

private:
    std::shared_ptr<State> state_;
    const MonitorHandle monitor_;
    const Kind kind_;
    const PixelFormat format_;
    const int32_t width_;
    const int32_t height_;
    const bool drawPixels_;
    int32_t pitch_ = 0;
    std::vector<uint8_t> memory_;
    mutable std::mutex lock_; // the members below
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
        {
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
            const Rect area = state_->MonitorArea(monitor_);
            State::Screen &screen = state_->ScreenAt(monitor_);
            {
                std::lock_guard pixels(screen.lock);
                screen.Fit(config_.primaryFormat, area);
            }
            made = std::make_shared<VirtualSurface>(state_, monitor_, VirtualSurface::Kind::primary,
                                                    config_.primaryFormat, 0, 0,
                                                    config_.drawPixels);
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
        {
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
        if (flags)
            return kInvalidParams;
        clipper = std::make_shared<VirtualClipper>();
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

void State::Screen::Fit(const PixelFormat &f, const Rect &area)
{
    if (format == f && width == area.Width() && height == area.Height())
        return;
    DropPending();
    format = f;
    width = std::max(1, area.Width());
    height = std::max(1, area.Height());
    pitch = AlignUp(width * std::max(1, BytesPerPixel(format)), kAlign);
    memory.assign(size_t(pitch) * size_t(height), 0);
}

void State::Screen::Add(const PendingBlit &blit)
{
    // A blit that a later one covers whole would be drawn over: it is never drawn.
    const Rect area = blit.Area();
    std::erase_if(pending, [&](const PendingBlit &older) {
        if (!Contains(area, older.Area()))
            return false;
        --older.source->pending_;
        return true;
    });
    if (pending.size() >= kMaxPendingBlits)
        DrawPending();
    pending.push_back(blit);
}

void State::Screen::DrawPending() noexcept
{
    for (const PendingBlit &blit : pending) {
        try {
            StretchBlit(View(), blit.dest, blit.clip, blit.source->OwnView(), blit.sourceRect);
        } catch (const std::bad_alloc &) {
        }
        --blit.source->pending_;
    }
    pending.clear();
}

void State::Screen::DropPending()
{
    for (const PendingBlit &blit : pending)
        --blit.source->pending_;
    pending.clear();
}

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
    auto it = state_->configs.find(monitor);
    const VirtualDeviceConfig config = it != state_->configs.end() ? it->second : state_->defaultConfig;
    device = std::make_shared<VirtualDevice>(state_, monitor, config);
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
    State::Screen *screen = state_->FindScreen(monitor);
    if (!screen)
        return {};
    std::lock_guard pixels(screen->lock);
    if (x < 0 || y < 0 || x >= screen->width || y >= screen->height)
        return {};
    screen->DrawPending();
    return ReadPixel(screen->View(), x, y);
}

void VirtualDisplaySystem::FillScreen(MonitorHandle monitor, Rgb colour)
{
    const PixelFormat format = state_->ConfigFor(monitor).primaryFormat;
    const Rect area = state_->MonitorArea(monitor);
    State::Screen &screen = state_->ScreenAt(monitor);
    std::lock_guard pixels(screen.lock);
    screen.Fit(format, area);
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
    State::Screen *screen = state_->FindScreen(monitor);
    if (!screen)
        return {};
    std::lock_guard pixels(screen->lock);
    return screen->overlay;
}

WindowHandle VirtualDisplaySystem::PrimaryClipperWindow()
{
    std::shared_ptr<VirtualSurface> newest;
    {
        std::lock_guard guard(state_->lock);
        Prune(state_->primaries);
        if (state_->primaries.empty())
            return 0;
        newest = state_->primaries.back().lock();
    }
    return newest ? newest->ClipperWindow() : 0;
}

} // namespace qelvano::platform::ddraw
