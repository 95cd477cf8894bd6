// Inside the virtual display backend: what its display system, devices and surfaces
// share: the configuration, the faults asked for, the counters, and the screens with the
// blits not drawn yet.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ddraw_stretch.h"
#include "platform/virtual/ddraw.h"

namespace qelvano::platform::ddraw {

class VirtualSurface;

// The pitch of every surface and screen is a multiple of this, as a driver's would be.
inline constexpr int32_t kVirtualPitchAlign = 64;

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
        for (Screen *screen = newestScreen.load(std::memory_order_acquire); screen;
             screen = screen->next) {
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

} // namespace qelvano::platform::ddraw
