/*
 * Shows a grid of black child windows inside one top-level X11 window and turns X events into view
 * events. Open makes the connection and interns the atoms, Show then builds and maps the windows
 * once, and after that the caller polls Next. Resizes are handled inside Next, which lays the
 * tiles out again, so the grid follows the window only while Next is being called. Going
 * fullscreen takes the same path, as the new size comes back as an event.
 */
#include "tools/play/x11_view.h"

#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

namespace qelvano::play {

struct X11View::Impl {
    struct Closer {
        void operator()(Display *d) const noexcept { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, Closer> display;
    Window top = 0;
    std::vector<Window> tiles;
    int columns = 1;
    int rows = 1;
    Atom messageAtom = 0;
    Atom deleteAtom = 0;
    bool fullscreen = false;

    void Layout(int width, int height)
    {
        // Tiles fill the grid row by row. Both edges come from the same formula, so neighbours
        // meet without gaps and the remainder is spread: width 100 in 3 columns gives edges 0, 33,
        // 66 and 100.
        for (size_t i = 0; i < tiles.size(); ++i) {
            const int c = int(i) % columns, r = int(i) / columns;
            const int x0 = c * width / columns, x1 = (c + 1) * width / columns;
            const int y0 = r * height / rows, y1 = (r + 1) * height / rows;
            // X rejects a window of zero width or height, hence the minimum of 1.
            XMoveResizeWindow(display.get(), tiles[i], x0, y0, unsigned(std::max(1, x1 - x0)),
                              unsigned(std::max(1, y1 - y0)));
        }
    }
};

std::unique_ptr<X11View> X11View::Open(std::string &error)
{
    auto impl = std::make_unique<Impl>();
    impl->display.reset(XOpenDisplay(nullptr));
    if (!impl->display) {
        const char *name = std::getenv("DISPLAY");
        error = std::string("cannot open the X display ") + (name ? name : "(unset)");
        return nullptr;
    }
    impl->messageAtom = XInternAtom(impl->display.get(), QELVANO_MESSAGE_ATOM, False);
    impl->deleteAtom = XInternAtom(impl->display.get(), "WM_DELETE_WINDOW", False);
    return std::unique_ptr<X11View>(new X11View(std::move(impl)));
}

X11View::X11View(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11View::~X11View()
{
    // This body runs before impl_ is destroyed, so the connection is still open here. Destroying
    // the top window takes its child tiles with it; top stays 0 if Show never ran.
    if (impl_->top)
        XDestroyWindow(impl_->display.get(), impl_->top);
}

std::vector<QELVANO_HWND> X11View::Show(int tiles, int width, int height, const std::string &title)
{
    Display *d = impl_->display.get();
    // The smallest near-square grid: 5 tiles give 3 columns and 2 rows, with one cell empty. tiles
    // must be at least 1, because columns is a divisor here and in Layout.
    impl_->columns = int(std::ceil(std::sqrt(double(tiles))));
    impl_->rows = (tiles + impl_->columns - 1) / impl_->columns;
    const int w = width * impl_->columns, h = height * impl_->rows;
    const int screen = DefaultScreen(d);
    impl_->top = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(w), unsigned(h), 0,
                                     BlackPixel(d, screen), BlackPixel(d, screen));
    XStoreName(d, impl_->top, title.c_str());
    // Asks the window manager to send a message on close, which Next reports as Closed, instead of
    // cutting the connection.
    XSetWMProtocols(d, impl_->top, &impl_->deleteAtom, 1);
    // Selected before mapping, or the MapNotify awaited below would never arrive.
    XSelectInput(d, impl_->top, KeyPressMask | StructureNotifyMask);
    std::vector<QELVANO_HWND> handles;
    for (int i = 0; i < tiles; ++i) {
        // The 1x1 size is a placeholder until Layout runs.
        const Window child = XCreateSimpleWindow(d, impl_->top, 0, 0, 1, 1, 0, BlackPixel(d, screen),
                                                 BlackPixel(d, screen));
        impl_->tiles.push_back(child);
        handles.push_back(QELVANO_HWND(child));
    }
    impl_->Layout(w, h);
    XMapSubwindows(d, impl_->top);
    XMapRaised(d, impl_->top);
    // The library draws into a window once it is mapped and has the focus.
    for (;;) {
        XEvent e;
        // Takes only structure events of the top window; key presses stay queued for Next.
        XWindowEvent(d, impl_->top, StructureNotifyMask, &e);
        if (e.type == MapNotify)
            break;
    }
    // Focusing a window that is not yet viewable is an X error, so this has to follow the wait.
    XSetInputFocus(d, impl_->top, RevertToParent, CurrentTime);
    // Returns once the server has processed every request so far, so the handles name windows that
    // other connections can use too.
    XSync(d, False);
    return handles;
}

namespace {

Key KeyOf(KeySym sym)
{
    switch (sym) {
    case XK_q: case XK_Escape: return Key::Quit;
    case XK_space: return Key::Pause;
    case XK_period: return Key::Step;
    case XK_bracketleft: return Key::Slower;
    case XK_bracketright: return Key::Faster;
    case XK_BackSpace: return Key::Normal;
    case XK_Left: return Key::Back5;
    case XK_Right: return Key::Forward5;
    case XK_Down: return Key::Back60;
    case XK_Up: return Key::Forward60;
    case XK_s: return Key::Snapshot;
    case XK_m: return Key::Mute;
    case XK_9: return Key::VolumeDown;
    case XK_0: return Key::VolumeUp;
    case XK_f: return Key::Fullscreen;
    default: return Key::Nothing;
    }
}

} // namespace

ViewEvent X11View::Next(int timeoutMs)
{
    Display *d = impl_->display.get();
    // Events Xlib has already read sit in its own queue, where poll on the socket would not see
    // them, so the queue is checked first. A timeout or a failed poll gives an Idle event.
    if (!XPending(d)) {
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0)
            return {};
    }
    // Stops at the first event worth reporting and leaves the rest for the next call. If only
    // ignored events arrive, the result is Idle before the timeout is up.
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case KeyPress: {
            // Index 0 picks the unshifted symbol, so Shift and Caps Lock make no difference.
            const Key key = KeyOf(XLookupKeysym(&e.xkey, 0));
            if (key != Key::Nothing)
                return {ViewEvent::Kind::Key, key, -1};
            break;
        }
        case ConfigureNotify:
            if (e.xconfigure.window == impl_->top)
                impl_->Layout(e.xconfigure.width, e.xconfigure.height);
            break;
        case ClientMessage:
            // The first data word carries the message number and the second the port.
            if (e.xclient.message_type == impl_->messageAtom && e.xclient.format == 32 &&
                uint32_t(e.xclient.data.l[0]) == kEndMessage)
                return {ViewEvent::Kind::EndOfFile, Key::Nothing, int32_t(e.xclient.data.l[1])};
            if (Atom(e.xclient.data.l[0]) == impl_->deleteAtom)
                return {ViewEvent::Kind::Closed, Key::Nothing, -1};
            break;
        default:
            break;
        }
    }
    return {};
}

void X11View::ToggleFullscreen()
{
    // Asks the window manager (EWMH); without one nothing changes.
    Display *d = impl_->display.get();
    // Holds the state last asked for, not one confirmed by the window manager.
    impl_->fullscreen = !impl_->fullscreen;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = impl_->top;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    // In EWMH, 1 adds the state and 0 removes it.
    e.xclient.data.l[0] = impl_->fullscreen ? 1 : 0;
    e.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    // Goes to the root window with these masks because that is where a window manager listens for
    // such requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

} // namespace qelvano::play
