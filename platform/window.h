// Window services: what the players and the display need to know about host windows and
// monitors, and posting a message to a host window.
//
// One backend per process, the backend table's (platform/backend.h): QELVANO_VIDEO=x11|
// virtual, by default x11 when $DISPLAY opens, otherwise virtual. Every operation may be
// called from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace qelvano::platform {

using WindowHandle = uintptr_t;  // the host's window (an X Window id with x11); 0: none
using MonitorHandle = uintptr_t; // 0: none

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// left and top inclusive, right and bottom exclusive.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect &) const = default;
};

// The intersection of two rectangles (empty when they do not meet).
inline Rect Intersect(const Rect &a, const Rect &b)
{
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return r.Empty() ? Rect{} : r;
}

// The pixels two rectangles share (0 when they do not meet).
inline int64_t OverlapArea(const Rect &a, const Rect &b)
{
    const Rect r = Intersect(a, b);
    return (int64_t(r.right) - r.left) * (int64_t(r.bottom) - r.top);
}

struct MonitorInfo {
    Rect area;         // the monitor in screen coordinates
    Rect workArea;     // the part not taken by panels (the whole area where unknown)
    bool primary = false;
    std::string name;  // the device's name, e.g. the output name
};

class WindowService {
public:
    virtual ~WindowService() = default;

    // Queues a message for the window's own thread; returns at once. False when the
    // window does not exist or the message cannot be queued. With x11 the message and
    // both parameters travel as 32-bit values (the host reads them sign-extended).
    virtual bool PostMessage(WindowHandle window, uint32_t message, uintptr_t first,
                             intptr_t second) = 0;
    virtual bool IsWindow(WindowHandle window) = 0;
    // The client area in client coordinates (left and top 0). False: no such window.
    virtual bool GetClientRect(WindowHandle window, Rect &rect) = 0;
    // Client coordinates to screen coordinates. False: no such window.
    virtual bool ClientToScreen(WindowHandle window, Point &point) = 0;
    // The whole window in screen coordinates. False: no such window.
    virtual bool GetWindowRect(WindowHandle window, Rect &rect) = 0;
    // The monitor that holds the largest part of the window; the primary monitor when
    // none holds any of it; 0 when the window does not exist or there is no monitor.
    virtual MonitorHandle MonitorFromWindow(WindowHandle window) = 0;
    virtual bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo &info) = 0;
    // Every monitor, the primary first.
    virtual std::vector<MonitorHandle> Monitors() = 0;
    // Width and height of the primary screen in pixels.
    virtual Point ScreenSize() = 0;
    // Whether pictures can be drawn on the screen now; the display creates and re-creates
    // its surfaces only then. virtual: a foreground window exists, as on Windows, where
    // none does while the desktop is locked or being switched. x11: the connection is
    // open, whatever window has the focus or the pointer, with or without a window
    // manager.
    virtual bool ScreenDrawable() = 0;
};

// The process's window service (see above for the choice of backend). Never destroyed,
// so it may be used while the library's static objects are destroyed at exit.
WindowService &Windows();

// The backend behind Windows(): x11 or virtual_ (never automatic). The display device
// follows it.
VideoBackend ActiveVideoBackend();

} // namespace qelvano::platform
