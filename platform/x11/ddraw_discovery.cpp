// What the X server offers the display backend: the screen's format, shared memory and an
// XVideo port.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "platform/x11/ddraw_state.h"

namespace qelvano::platform::ddraw {

using x11::Connection;
using x11::DisplayLock;
using x11::FollowedWindows;

// Members are initialised in the order they are declared, so ownFollowed is set before followed
// looks at it. On the shared connection ownFollowed stays null and followed refers to the shared
// follower; on another connection this state owns its follower.
X11State::X11State(Connection &c, WindowService &w)
    : connection(c), windows(w),
      ownFollowed(&c == &Connection::Shared() ? nullptr : std::make_unique<FollowedWindows>(c)),
      followed(ownFollowed ? *ownFollowed : FollowedWindows::Shared())
{
}

X11State::~X11State()
{
    // On a connection that no longer works there is nothing to hand back: the server drops a
    // client's GCs and port grabs when its connection ends.
    if (!connection.Valid())
        return;
    DisplayLock lock(connection);
    if (gc)
        XFreeGC(connection.XDisplay(), gc);
    if (xvPort)
        XvUngrabPort(connection.XDisplay(), xvPort, CurrentTime);
}

void Discover(X11State &state)
{
    Connection &connection = state.connection;
    ::Display *display = connection.XDisplay();
    DisplayLock lock(connection);
    const int screen = connection.Screen();
    state.visual = DefaultVisual(display, screen);
    state.depth = DefaultDepth(display, screen);
    int count = 0;
    std::unique_ptr<XPixmapFormatValues, XFreeDeleter> formats(XListPixmapFormats(display, &count));
    int bitsPerPixel = 0;
    // The server lists one storage size for each depth, and depth alone does not tell it: a depth
    // 24 screen commonly keeps its pixels in 32 bits. Without a match bitsPerPixel stays 0 and the
    // palette format below is chosen.
    for (int i = 0; formats && i < count; ++i)
        if (formats.get()[i].depth == state.depth)
            bitsPerPixel = formats.get()[i].bits_per_pixel;
    if (state.visual->c_class == TrueColor &&
        (bitsPerPixel == 32 || bitsPerPixel == 24 || bitsPerPixel == 16))
        state.screenFormat = {kPixelRgb,
                              0,
                              uint32_t(bitsPerPixel),
                              uint32_t(state.visual->red_mask),
                              uint32_t(state.visual->green_mask),
                              uint32_t(state.visual->blue_mask),
                              0};
    else
        state.screenFormat = {
            kPixelRgb | kPixelPaletteIndexed8, 0, uint32_t(bitsPerPixel), 0, 0, 0, 0};
    state.gc = XCreateGC(display, connection.Root(), 0, nullptr);
    state.shm = XShmQueryExtension(display);

    unsigned version = 0, release = 0, request = 0, event = 0, error = 0;
    // XvPicture keeps its pixels in shared memory only, so without XShm no port is looked for.
    // Each early return leaves xvPort at 0.
    if (!state.shm ||
        XvQueryExtension(display, &version, &release, &request, &event, &error) != Success)
        return;
    unsigned adaptorCount = 0;
    XvAdaptorInfo *adaptors = nullptr;
    if (XvQueryAdaptors(display, connection.Root(), &adaptorCount, &adaptors) != Success)
        return;
    for (unsigned a = 0; a < adaptorCount && !state.xvPort; ++a) {
        const XvAdaptorInfo &adaptor = adaptors[a];
        // Both bits must be set: the adaptor has to draw into windows and to take its pictures
        // from client images.
        if ((adaptor.type & (XvInputMask | XvImageMask)) != (XvInputMask | XvImageMask))
            continue;
        // An adaptor's ports are numbered in a row, so base 70 with 4 ports gives 70 to 73. A port
        // that another client holds fails the grab and the search goes on with the next one; the
        // first grabbed port ends both loops.
        for (XvPortID port = adaptor.base_id;
             port < adaptor.base_id + adaptor.num_ports && !state.xvPort; ++port) {
            int imageCount = 0;
            std::unique_ptr<XvImageFormatValues, XFreeDeleter> images(
                XvListImageFormats(display, port, &imageCount));
            bool yv12 = false, yuy2 = false;
            for (int i = 0; images && i < imageCount; ++i) {
                yv12 |= uint32_t(images.get()[i].id) == kFourccYV12;
                yuy2 |= uint32_t(images.get()[i].id) == kFourccYUY2;
            }
            if ((yv12 || yuy2) && XvGrabPort(display, port, CurrentTime) == Success) {
                state.xvPort = port;
                state.xvYV12 = yv12;
                state.xvYUY2 = yuy2;
            }
        }
    }
    XvFreeAdaptorInfo(adaptors);
}

} // namespace qelvano::platform::ddraw
