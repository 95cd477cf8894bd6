// The geometry of the windows the library draws into, followed from their events on the
// library's own connection, so that a picture costs no round trip to ask for it.
//
// Follow(window) selects StructureNotify and PropertyChange on the window and
// StructureNotify on each of its ancestors. A configure, reparent, gravity, map, unmap or
// destroy event of any of them, or a new _NET_FRAME_EXTENTS, marks the window's geometry
// stale, and the next Lookup asks the server again. The monitors (RandR, the work area)
// are followed from the root window in the same way once any window is followed.
//
// Events are read, without waiting, at every Lookup. A change that the host made an
// instant before may still be on its way; its events are in once the library's next round
// trip on the connection has returned (every present ends with one), so a caller that must
// be exact looks again after its own round trip (the display does).
//
// Only platform backends include this header (it includes Xlib).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/window.h"

namespace qelvano::platform::x11 {

class Connection;

// Where a window is: its client area on the screen, its X border, and the frame a
// window manager announces around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
struct WindowGeometry {
    Point origin;
    int32_t width = 0;
    int32_t height = 0;
    int32_t border = 0;
    int32_t frame[4] = {0, 0, 0, 0};

    // The client area, frame and border included, on the screen.
    Rect Outer() const;
};

// Up to `count` 32-bit values of a CARDINAL property; nullopt when it is not there.
std::optional<std::vector<long>> CardinalProperty(Connection &connection, ::Window window,
                                                  Atom property, size_t count);

class FollowedWindows final {
public:
    // The windows followed on the process's shared connection. Never destroyed.
    static FollowedWindows &Shared();

    explicit FollowedWindows(Connection &connection);
    FollowedWindows(const FollowedWindows &) = delete;
    FollowedWindows &operator=(const FollowedWindows &) = delete;

    // Follows `window` while the token lives; tokens of one window nest.
    class Token final {
    public:
        Token() = default;
        Token(FollowedWindows &owner, ::Window window);
        ~Token();
        Token(Token &&other) noexcept;
        Token &operator=(Token &&other) noexcept;
        ::Window Window() const { return window_; }

    private:
        FollowedWindows *owner_ = nullptr;
        ::Window window_ = 0;
    };

    enum class Known { notFollowed, gone, yes };
    // The followed geometry of `window` (asked from the server when stale); notFollowed
    // when no token follows it, gone when it is not a window (any more).
    Known Lookup(::Window window, WindowGeometry &geometry);

    // What the server says now, with round trips; nullopt when it is not a window.
    static std::optional<WindowGeometry> Query(Connection &connection, ::Window window);

    // Changes with every change of the monitors or the work area; 0 while nothing is
    // followed (then the monitors are not followed either).
    uint64_t MonitorGeneration();

private:
    struct Entry {
        int tokens = 0;
        bool stale = true;
        bool gone = false;
        WindowGeometry geometry;
        std::vector<::Window> ancestors; // parent first, the root left out
    };

    void Follow(::Window window);
    void Unfollow(::Window window);
    // Reads the events that are there, without waiting. With lock_.
    void Drain();
    void Apply(const XEvent &event);
    // Asks the server for a stale entry's geometry and ancestors. With lock_.
    void Refresh(::Window window, Entry &entry);
    // Brings the server's event selection of `window` in line with what follows it.
    void Select(::Window window);
    void StartMonitors();
    void StopMonitors();

    Connection &connection_;
    std::mutex lock_;
    std::unordered_map<::Window, Entry> entries_;
    bool monitorsFollowed_ = false;
    int randrEventBase_ = -1;
    uint64_t monitorGeneration_ = 1;
    Atom frameExtents_ = 0;
    Atom workArea_ = 0;
    Atom currentDesktop_ = 0;
};

} // namespace qelvano::platform::x11
