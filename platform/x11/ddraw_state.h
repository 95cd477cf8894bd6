// Inside the x11 display backend: what the server offers it, found once when the display
// system is made, and the X resources it keeps for every device (a GC, the grabbed XVideo
// port). Includes Xlib.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xvlib.h>

#include <memory>

#include "platform/ddraw.h"
#include "platform/window.h"
#include "platform/x11/connection.h"
#include "platform/x11/followed_windows.h"

namespace qelvano::platform::ddraw {

struct XFreeDeleter {
    void operator()(void *p) const { XFree(p); }
};

struct X11State {
    X11State(x11::Connection &c, WindowService &w);
    ~X11State();
    X11State(const X11State &) = delete;
    X11State &operator=(const X11State &) = delete;

    x11::Connection &connection;
    WindowService &windows;
    // The windows drawn into; the window service's own on the shared connection.
    std::unique_ptr<x11::FollowedWindows> ownFollowed;
    x11::FollowedWindows &followed;
    Visual *visual = nullptr;
    int depth = 0;
    PixelFormat screenFormat;
    bool shm = false;
    GC gc = nullptr;
    XvPortID xvPort = 0;
    bool xvYV12 = false;
    bool xvYUY2 = false;
};

// Fills in the screen's visual and pixel format, whether shared memory works, and grabs
// an XVideo port that takes YV12 or YUY2 images (none: no XVideo surfaces). On a valid
// connection only.
void Discover(X11State &state);

} // namespace qelvano::platform::ddraw
