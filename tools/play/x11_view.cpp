// qelvano-play's window over Xlib and Xft. Its window, tiles, fullscreen, OSD and event
// loop share one connection and one window state (Impl), so they stay in one file.
#include "tools/play/x11_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

namespace qelvano::play {

namespace {

// Errors on the tool's own connection (a window manager's check window that is gone, a
// resize the server refuses) are not fatal: they are counted and the loop goes on. The
// library's handler hands errors on other connections to this one.
int g_errors = 0;
// Xlib ignores the returned value. Code that must know whether a request failed compares g_errors
// before and after a round trip to the server.
int CountError(Display *, XErrorEvent *)
{
    ++g_errors;
    return 0;
}

// XftFontClose needs the connection, so the deleter carries it. The initial FontPtr holds a null
// display, which does no harm because unique_ptr does not run its deleter on a null font.
struct FontCloser {
    Display *display;
    void operator()(XftFont *f) const noexcept { XftFontClose(display, f); }
};
using FontPtr = std::unique_ptr<XftFont, FontCloser>;

struct DrawDestroyer {
    void operator()(XftDraw *d) const noexcept { XftDrawDestroy(d); }
};
using DrawPtr = std::unique_ptr<XftDraw, DrawDestroyer>;

// Margins and paddings of the OSD, in multiples of the font's pixel size.
constexpr double kMargin = 0.6, kPadding = 0.4;

// The key of a press: `sym` unshifted, with Shift held or not.
Key KeyOf(KeySym sym, bool shift)
{
    // A key without a shifted meaning leaves this switch and is looked up in the plain table, so
    // Shift+F still toggles fullscreen.
    if (shift) {
        switch (sym) {
        case XK_Left: return Key::ExactBack1;
        case XK_Right: return Key::ExactForward1;
        case XK_bracketleft: return Key::ScanSlower;
        case XK_bracketright: return Key::ScanFaster;
        default: break;
        }
    }
    switch (sym) {
    case XK_comma: return Key::StepBack;
    case XK_r: return Key::Backward;
    case XK_q: case XK_Escape: return Key::Quit;
    case XK_space: case XK_p: return Key::Pause;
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
    case XK_9: case XK_slash: return Key::VolumeDown;
    case XK_0: case XK_asterisk: return Key::VolumeUp;
    case XK_f: return Key::Fullscreen;
    case XK_o: return Key::Osd;
    case XK_a: return Key::Aspect;
    default: return Key::Nothing;
    }
}

} // namespace

// What the view keeps between calls. Open fills in the connection, font, colours and atoms; Show
// makes the windows, the tiles and the GC; Layout and PlaceOsd keep the sizes and places; SetOsd
// stores the frame that later exposures are drawn from.
struct X11View::Impl {
    struct Closer {
        void operator()(Display *d) const noexcept { XCloseDisplay(d); }
    };
    // Declared first: closed last, after everything made on it.
    std::unique_ptr<Display, Closer> display;
    int screen = 0;
    Visual *visual = nullptr;
    Colormap colormap = 0;
    GC gc = nullptr;
    FontPtr font{nullptr, FontCloser{nullptr}};
    // Pixel size of the font now open, the unit Px works in; 0 until the first OpenFont succeeds.
    int fontPixels = 0;
    XftColor text{};
    // Tells the destructor whether `text` holds a colour to free, since Open can fail before it is
    // allocated.
    bool textAllocated = false;
    unsigned long boxPixel = 0, barPixel = 0, barEmptyPixel = 0;
    Atom messageAtom = 0, deleteAtom = 0, wmState = 0, wmFullscreen = 0, wmCheck = 0,
         wmSupported = 0, utf8 = 0, wmName = 0;

    Window top = 0;
    struct Tile {
        Window video = 0, label = 0;
        DrawPtr labelDraw;
        // The picture's own size, kept unscaled so that every Layout fits it afresh instead of
        // scaling an already scaled size.
        Size picture;
        std::string name;
        Rect fitted; // the video window, in the top window
        Size labelSize;
    };
    std::vector<Tile> tiles;
    Window box = 0, bar = 0;
    DrawPtr boxDraw;
    Grid grid;
    // Size of the top window at the last Layout. Next compares it with ConfigureNotify to tell a
    // resize from a mere move.
    Size window;
    bool stretch = false, fullscreen = false;
    Rect restoreTo; // the window's place before a fullscreen of our own
    // The last frame given to SetOsd; the Draw functions and PlaceOsd read it, not an argument.
    OsdFrame osd;
    Rect boxRect, barRect;

    ~Impl()
    {
        // Xft's drawables go before their windows, the windows before the connection.
        boxDraw.reset();
        for (Tile &t : tiles)
            t.labelDraw.reset();
        font.reset();
        // The checks from here on let a partly built Impl go: when Open fails early, the colour,
        // GC and window were not made, and no call reaches a null display.
        if (textAllocated)
            XftColorFree(display.get(), visual, colormap, &text);
        if (gc)
            XFreeGC(display.get(), gc);
        // Destroying the top window takes its children with it: tiles, labels, box and bar.
        if (top)
            XDestroyWindow(display.get(), top);
    }

    // Turns a multiple of the font size into whole pixels, at least 1. With a 15 px font kMargin
    // gives 9 and kPadding 6.
    int Px(double em) const { return std::max(1, int(std::lround(em * fontPixels))); }
    int LineHeight() const { return font->ascent + font->descent; }

    // Allocates a named colour and returns its pixel as the screen can show it. The fallback is
    // used when the name is unknown or the colormap has no room.
    unsigned long Pixel(const char *name, unsigned long fallback)
    {
        XColor exact, screenColor;
        if (XAllocNamedColor(display.get(), colormap, name, &screenColor, &exact))
            return screenColor.pixel;
        return fallback;
    }

    // Replaces the font only once the new one is open. On failure the old font and fontPixels stay
    // as they were, which is why Layout can ignore the result.
    bool OpenFont(int pixels)
    {
        if (pixels == fontPixels && font)
            return true;
        const std::string pattern = "DejaVu Sans,sans-serif:pixelsize=" + std::to_string(pixels);
        XftFont *f = XftFontOpenName(display.get(), screen, pattern.c_str());
        if (!f)
            return false;
        font = FontPtr(f, FontCloser{display.get()});
        fontPixels = pixels;
        return true;
    }

    int TextWidth(const std::string &s) const
    {
        XGlyphInfo extents;
        XftTextExtentsUtf8(display.get(), font.get(), reinterpret_cast<const FcChar8 *>(s.data()),
                           int(s.size()), &extents);
        // The advance width, not the inked width, so spaces at the end of a line count too.
        return extents.xOff;
    }

    void DrawLines(XftDraw *draw, const std::vector<std::string> &lines)
    {
        // Xft places text by its baseline, so the first line starts one ascent below the padding.
        int y = Px(kPadding) + font->ascent;
        for (const std::string &line : lines) {
            XftDrawStringUtf8(draw, &text, font.get(), Px(kPadding), y,
                              reinterpret_cast<const FcChar8 *>(line.data()), int(line.size()));
            y += LineHeight();
        }
    }

    // Size of the window that holds `lines` as DrawLines sets them: the widest line by the number
    // of lines, with padding on both sides. The two must use the same padding and line height, or
    // text is cut off.
    Size TextBox(const std::vector<std::string> &lines) const
    {
        int width = 0;
        for (const std::string &line : lines)
            width = std::max(width, TextWidth(line));
        return {width + 2 * Px(kPadding), int(lines.size()) * LineHeight() + 2 * Px(kPadding)};
    }

    void DrawBox()
    {
        if (osd.lines.empty())
            return;
        // Fills the window with its background pixel first, as Xft blends the new glyphs over
        // whatever is there.
        XClearWindow(display.get(), box);
        DrawLines(boxDraw.get(), osd.lines);
    }

    void DrawLabel(Tile &t)
    {
        XClearWindow(display.get(), t.label);
        DrawLines(t.labelDraw.get(), {t.name});
    }

    // Paints the played part and the rest in two colours that together cover the whole bar, so it
    // needs no clearing first. It has nothing to show while the frame has no bar value.
    void DrawBar()
    {
        if (!osd.bar)
            return;
        // A bar 1262 pixels wide at 0.25 gives 315.5, rounded to 316 filled and 946 left.
        const int filled = int(std::lround(*osd.bar * barRect.width));
        // Both fills share one GC, so the foreground has to be set before each.
        XSetForeground(display.get(), gc, barPixel);
        XFillRectangle(display.get(), bar, gc, 0, 0, unsigned(std::max(filled, 0)), unsigned(barRect.height));
        XSetForeground(display.get(), gc, barEmptyPixel);
        if (filled < barRect.width)
            XFillRectangle(display.get(), bar, gc, filled, 0, unsigned(barRect.width - filled),
                           unsigned(barRect.height));
    }

    // The OSD's windows: the text box top left, the seek bar along the bottom, each
    // tile's label in its picture's bottom left corner (above the bar in the last row).
    void PlaceOsd()
    {
        // Needs the window size, the font and each tile's fitted rectangle to be current, so
        // Layout calls this last.
        const int margin = Px(kMargin);
        // With a 15 px font in a 1280x720 window the margin and the height are 9, so the bar lies
        // at y 702 and is 1262 wide.
        barRect = {margin, window.height - margin - Px(0.6), std::max(1, window.width - 2 * margin), Px(0.6)};
        XMoveResizeWindow(display.get(), bar, barRect.x, barRect.y, unsigned(barRect.width),
                          unsigned(barRect.height));
        if (!osd.lines.empty()) {
            const Size s = TextBox(osd.lines);
            boxRect = {margin, margin, s.width, s.height};
            XMoveResizeWindow(display.get(), box, boxRect.x, boxRect.y, unsigned(s.width), unsigned(s.height));
        }
        for (Tile &t : tiles) {
            t.labelSize = TextBox({t.name});
            // Judged by where the picture ends, within one pixel of the window's bottom. A
            // letterboxed picture that stops higher up is not counted, even in the last row.
            const bool lastRow = t.fitted.y + t.fitted.height >= window.height - 1;
            const int lift = lastRow && osd.bar ? barRect.height + margin : 0;
            // The label is a child of the video window, so its position is relative to the
            // picture. In a narrow tile it is made narrower than its text, and the server clips
            // the rest.
            const int w = std::min(t.labelSize.width, std::max(1, t.fitted.width - 2 * margin));
            const int y = std::max(0, t.fitted.height - t.labelSize.height - margin - lift);
            XMoveResizeWindow(display.get(), t.label, margin, y, unsigned(w), unsigned(t.labelSize.height));
        }
    }

    // Fits everything to a window of `size`. The order matters: the font comes first because the
    // OSD is measured with it, then the tiles, whose rectangles PlaceOsd needs for the labels.
    void Layout(Size size)
    {
        window = size;
        // The text grows with the window, within limits that stay readable.
        const int cellHeight = window.height / std::max(grid.rows, 1);
        // A 720 pixel high window with two rows has 360 pixel cells and a 15 px font; with one row
        // 720 / 24 is 30, held to 28.
        OpenFont(std::clamp(cellHeight / 24, 11, 28));
        for (size_t i = 0; i < tiles.size(); ++i) {
            Tile &t = tiles[i];
            t.fitted = FitPicture(t.picture, CellRect(grid, int(i), window), stretch);
            XMoveResizeWindow(display.get(), t.video, t.fitted.x, t.fitted.y, unsigned(t.fitted.width),
                              unsigned(t.fitted.height));
        }
        PlaceOsd();
    }

    // The window manager's EWMH check window, when a manager is running and says it
    // supports fullscreen windows.
    bool ManagerOffersFullscreen()
    {
        Display *d = display.get();
        // Reads a property that holds one window id, or gives 0 if it is absent, has another form
        // or the read raised an X error. The error count is compared because `w` may already be
        // destroyed, which arrives as a BadWindow error through CountError.
        auto windowProperty = [&](Window w, Atom property) -> Window {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char *data = nullptr;
            const int errors = g_errors;
            Window value = 0;
            // Xlib hands out format 32 data as an array of C longs, 8 bytes each on 64-bit
            // systems, so it is read as unsigned long and not as a 32-bit type.
            if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                   &after, &data) == Success &&
                data && count == 1 && format == 32)
                value = Window(*reinterpret_cast<unsigned long *>(data));
            if (data)
                XFree(data);
            XSync(d, False);
            return g_errors == errors ? value : 0;
        };
        const Window root = RootWindow(d, screen);
        const Window check = windowProperty(root, wmCheck);
        // The check window must carry the same property naming itself. A manager that has gone may
        // leave its property on the root window, and this test rejects such a stale id.
        if (!check || windowProperty(check, wmCheck) != check)
            return false;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        bool found = false;
        // The length is counted in 32-bit units, so up to 4096 atoms are read.
        if (XGetWindowProperty(d, root, wmSupported, 0, 4096, False, XA_ATOM, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const auto *atoms = reinterpret_cast<const unsigned long *>(data);
            found = std::find(atoms, atoms + count, wmFullscreen) != atoms + count;
        }
        if (data)
            XFree(data);
        return found;
    }
};

// Connects and prepares the font, colours and atoms, but makes no window; Show does that. Each
// early return drops `impl`, whose destructor releases what was made so far.
std::unique_ptr<X11View> X11View::Open(std::string &error)
{
    // The library's X11 backend uses Xlib from its own threads: threads first.
    XInitThreads();
    auto impl = std::make_unique<Impl>();
    impl->display.reset(XOpenDisplay(nullptr));
    if (!impl->display) {
        const char *name = std::getenv("DISPLAY");
        error = std::string("cannot open the X display ") + (name && *name ? name : "(DISPLAY is not set)");
        return nullptr;
    }
    // The handler holds for the whole process. Xlib's default one would end the program at the
    // first protocol error.
    XSetErrorHandler(CountError);
    Display *d = impl->display.get();
    impl->screen = DefaultScreen(d);
    impl->visual = DefaultVisual(d, impl->screen);
    impl->colormap = DefaultColormap(d, impl->screen);
    // Only a starting size that proves a font can be opened; Layout picks the size that suits the
    // window.
    if (!impl->OpenFont(16)) {
        error = "no font for the on-screen display (fontconfig finds none)";
        return nullptr;
    }
    if (!XftColorAllocName(d, impl->visual, impl->colormap, "white", &impl->text)) {
        error = "cannot allocate the on-screen display's colour";
        return nullptr;
    }
    impl->textAllocated = true;
    impl->boxPixel = impl->Pixel("gray12", BlackPixel(d, impl->screen));
    impl->barPixel = impl->Pixel("gray85", WhitePixel(d, impl->screen));
    impl->barEmptyPixel = impl->Pixel("gray25", BlackPixel(d, impl->screen));
    // With False, XInternAtom creates a name the server does not know yet, so the atoms can be
    // compared and sent whether or not a manager runs.
    impl->messageAtom = XInternAtom(d, QELVANO_MESSAGE_ATOM, False);
    impl->deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    impl->wmState = XInternAtom(d, "_NET_WM_STATE", False);
    impl->wmFullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    impl->wmCheck = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    impl->wmSupported = XInternAtom(d, "_NET_SUPPORTED", False);
    impl->utf8 = XInternAtom(d, "UTF8_STRING", False);
    impl->wmName = XInternAtom(d, "_NET_WM_NAME", False);
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<X11View>(new X11View(std::move(impl)));
}

X11View::X11View(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11View::~X11View()
{
    // The connection closes with impl_, and Xft with it; then fontconfig's caches go,
    // which would otherwise stay until the process ends.
    impl_.reset();
    FcFini();
}

// Call this once per view, as it appends to the tiles and overwrites the window ids. The windows
// are made, laid out and then mapped, and it returns only after the top window is mapped, so the
// handles are ready for drawing.
std::vector<QELVANO_HWND> X11View::Show(const std::vector<TileContent> &tiles, const std::string &title)
{
    Impl &m = *impl_;
    Display *d = m.display.get();
    const Window root = RootWindow(d, m.screen);
    const unsigned long black = BlackPixel(d, m.screen);
    m.grid = GridFor(int(tiles.size()));
    Size cell;
    for (const TileContent &s : tiles) {
        // Width and height are taken separately: pictures of 1920x1080 and 720x1280 make a cell of
        // 1920x1280.
        cell.width = std::max(cell.width, s.picture.width);
        cell.height = std::max(cell.height, s.picture.height);
    }
    // Room for a window manager's frame and panels.
    const Size screen{DisplayWidth(d, m.screen) * 9 / 10, DisplayHeight(d, m.screen) * 9 / 10};
    const Size size = WindowSizeFor(m.grid, cell, screen);

    m.top = XCreateSimpleWindow(d, root, 0, 0, unsigned(size.width), unsigned(size.height), 0, black, black);
    XStoreName(d, m.top, title.c_str());
    // XStoreName sets the older title property; managers that follow EWMH take the title from this
    // one, as UTF-8.
    XChangeProperty(d, m.top, m.wmName, m.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.data()), int(title.size()));
    XClassHint hint{const_cast<char *>("qelvano-play"), const_cast<char *>("Qelvano-play")};
    XSetClassHint(d, m.top, &hint);
    // Asks the manager to send a message when the user closes the window, which Next reports as
    // Closed, instead of cutting the connection.
    XSetWMProtocols(d, m.top, &m.deleteAtom, 1);
    // The child windows do not select keys or motion, so those events pass up to the top window
    // and are reported wherever the pointer is.
    XSelectInput(d, m.top, KeyPressMask | StructureNotifyMask | PointerMotionMask);

    std::vector<QELVANO_HWND> handles;
    for (const TileContent &s : tiles) {
        Impl::Tile t;
        t.picture = s.picture;
        t.name = s.label;
        // X refuses windows of zero size, so the children start at 1x1 until Layout places them.
        t.video = XCreateSimpleWindow(d, m.top, 0, 0, 1, 1, 0, black, black);
        XSelectInput(d, t.video, ExposureMask);
        // A child of the video window, so it moves with its tile and stays above the picture. It
        // is not mapped here; SetOsd shows it when the frame asks for labels.
        t.label = XCreateSimpleWindow(d, t.video, 0, 0, 1, 1, 0, black, m.boxPixel);
        XSelectInput(d, t.label, ExposureMask);
        t.labelDraw.reset(XftDrawCreate(d, t.label, m.visual, m.colormap));
        XMapWindow(d, t.video);
        handles.push_back(QELVANO_HWND(t.video));
        m.tiles.push_back(std::move(t));
    }
    // Made after the tiles, so stacked above them.
    m.box = XCreateSimpleWindow(d, m.top, 0, 0, 1, 1, 0, black, m.boxPixel);
    XSelectInput(d, m.box, ExposureMask);
    m.boxDraw.reset(XftDrawCreate(d, m.box, m.visual, m.colormap));
    m.bar = XCreateSimpleWindow(d, m.top, 0, 0, 1, 1, 0, black, m.barEmptyPixel);
    XSelectInput(d, m.bar, ExposureMask | ButtonPressMask);
    m.gc = XCreateGC(d, m.bar, 0, nullptr);
    m.Layout(size);

    XMapRaised(d, m.top);
    // The library draws into a window once it is mapped.
    for (;;) {
        XEvent e;
        // Takes only structure events of the top window. Others, such as the first exposures, stay
        // queued for Next.
        XWindowEvent(d, m.top, StructureNotifyMask, &e);
        if (e.type == MapNotify)
            break;
        // A manager may choose another size before the window appears, and the tiles have to
        // follow it.
        if (e.type == ConfigureNotify)
            m.Layout({e.xconfigure.width, e.xconfigure.height});
    }
    // Without a window manager nothing else might give the window the keyboard. X refuses focus to
    // a window that is not viewable, so this has to come after MapNotify.
    XSetInputFocus(d, m.top, RevertToParent, CurrentTime);
    XSync(d, False);
    return handles;
}

// Works through queued events until one concerns the caller and returns it, leaving the rest for
// the next call. OSD exposures and resizes are handled here. When only such events were waiting
// the result is Idle, which can come well before timeoutMs is over.
ViewEvent X11View::Next(int timeoutMs)
{
    Impl &m = *impl_;
    Display *d = m.display.get();
    // XPending also flushes requests and counts events Xlib has already read from the socket.
    // Polling without this check could sleep while events wait in that queue.
    if (!XPending(d)) {
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // A timeout and a failed or interrupted poll both return an Idle event.
        if (poll(&fd, 1, timeoutMs) <= 0)
            return {};
    }
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case KeyPress: {
            // Index 0 gives the keysym without modifiers, which is what KeyOf expects; Shift is
            // passed separately.
            const Key key = KeyOf(XLookupKeysym(&e.xkey, 0), (e.xkey.state & ShiftMask) != 0);
            if (key != Key::Nothing)
                return {ViewEvent::Kind::Key, key};
            break;
        }
        case ButtonPress:
            if (e.xbutton.window == m.bar && e.xbutton.button == Button1 && m.osd.bar) {
                ViewEvent v{ViewEvent::Kind::Seek};
                // The position is relative to the bar: x 631 of 1262 gives 0.5. While the button
                // is held X can report places outside the window, and the clamp keeps the fraction
                // within 0 to 1.
                v.fraction = std::clamp(double(e.xbutton.x) / std::max(m.barRect.width, 1), 0.0, 1.0);
                return v;
            }
            break;
        case MotionNotify:
            // Drops the other motion events already queued, so a fast movement gives one Pointer
            // event instead of flooding the caller.
            while (XCheckTypedEvent(d, MotionNotify, &e)) {
            }
            return {ViewEvent::Kind::Pointer};
        case Expose:
            // A nonzero count means more exposures of the same window follow. Drawing covers the
            // whole window, so once at the last is enough.
            if (e.xexpose.count != 0)
                break;
            if (e.xexpose.window == m.box) {
                m.DrawBox();
            } else if (e.xexpose.window == m.bar) {
                m.DrawBar();
            } else {
                for (size_t i = 0; i < m.tiles.size(); ++i) {
                    if (e.xexpose.window == m.tiles[i].label)
                        m.DrawLabel(m.tiles[i]);
                    // The picture is not drawn by this class, so its exposure is handed to the
                    // caller with the tile's index.
                    if (e.xexpose.window == m.tiles[i].video) {
                        ViewEvent v{ViewEvent::Kind::Exposed};
                        v.tile = int(i);
                        return v;
                    }
                }
            }
            break;
        case ConfigureNotify:
            // Moving the window also sends ConfigureNotify; an unchanged size needs no new layout.
            if (e.xconfigure.window == m.top &&
                Size{e.xconfigure.width, e.xconfigure.height} != m.window)
                m.Layout({e.xconfigure.width, e.xconfigure.height});
            break;
        case ClientMessage:
            // The message number travels in the first long and the port in the second. The casts
            // cut them back to 32 bits, as a long may be wider.
            if (e.xclient.message_type == m.messageAtom && e.xclient.format == 32 &&
                uint32_t(e.xclient.data.l[0]) == kEndMessage) {
                ViewEvent v{ViewEvent::Kind::EndOfFile};
                v.port = int32_t(e.xclient.data.l[1]);
                return v;
            }
            // A close request carries the WM_DELETE_WINDOW atom as its first value.
            if (Atom(e.xclient.data.l[0]) == m.deleteAtom)
                return {ViewEvent::Kind::Closed};
            break;
        default:
            break;
        }
    }
    return {};
}

// Flips the wanted state and asks for the matching size. Nothing is laid out here: the new size
// comes back as a ConfigureNotify, and Next then calls Layout.
void X11View::ToggleFullscreen()
{
    Impl &m = *impl_;
    Display *d = m.display.get();
    m.fullscreen = !m.fullscreen;
    // Asked at each toggle, so a manager that has started or gone in the meantime is noticed.
    if (m.ManagerOffersFullscreen()) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = m.top;
        e.xclient.message_type = m.wmState;
        e.xclient.format = 32;
        e.xclient.data.l[0] = m.fullscreen ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        e.xclient.data.l[1] = long(m.wmFullscreen);
        e.xclient.data.l[3] = 1; // from a normal application
        // Requests to the manager go to the root window with these masks, since it is the client
        // that selects substructure redirection there.
        XSendEvent(d, RootWindow(d, m.screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else if (m.fullscreen) {
        // No manager to ask: the window covers the screen itself. It has no border, and
        // without a manager no frame either.
        Window child;
        int x = 0, y = 0;
        // Finds the window's origin in root coordinates, so that leaving fullscreen can put it
        // back in the same place.
        XTranslateCoordinates(d, m.top, RootWindow(d, m.screen), 0, 0, &x, &y, &child);
        m.restoreTo = {x, y, m.window.width, m.window.height};
        XMoveResizeWindow(d, m.top, 0, 0, unsigned(DisplayWidth(d, m.screen)),
                          unsigned(DisplayHeight(d, m.screen)));
        XRaiseWindow(d, m.top);
    } else {
        XMoveResizeWindow(d, m.top, m.restoreTo.x, m.restoreTo.y, unsigned(m.restoreTo.width),
                          unsigned(m.restoreTo.height));
    }
    XFlush(d);
}

void X11View::SetStretch(bool stretch)
{
    impl_->stretch = stretch;
    // Same size, but each picture is fitted again under the new rule, and the labels move with the
    // pictures.
    impl_->Layout(impl_->window);
    XFlush(impl_->display.get());
}

bool X11View::Stretched() const { return impl_->stretch; }

// Compares the new frame with the last one and touches only the windows concerned. The new frame
// is stored before anything is placed or drawn, because PlaceOsd and the Draw functions read
// m.osd.
void X11View::SetOsd(const OsdFrame &frame)
{
    Impl &m = *impl_;
    if (frame == m.osd)
        return;
    Display *d = m.display.get();
    const OsdFrame old = m.osd;
    m.osd = frame;
    // A bar that only advances moves nothing. Its appearing or going does, as labels in the last
    // row are lifted above it.
    if (frame.lines != old.lines || frame.bar.has_value() != old.bar.has_value())
        m.PlaceOsd();
    if (frame.lines.empty()) {
        XUnmapWindow(d, m.box);
    } else if (frame.lines != old.lines) {
        XMapRaised(d, m.box);
        // Drawn at once, because new text in a box that is already mapped and keeps its size
        // brings no Expose event.
        m.DrawBox();
    }
    if (!frame.bar) {
        XUnmapWindow(d, m.bar);
    } else {
        XMapRaised(d, m.bar);
        m.DrawBar();
    }
    // The labels need no drawing here: mapping them brings an Expose, and Next then draws the
    // text.
    if (frame.labels != old.labels) {
        for (Impl::Tile &t : m.tiles) {
            if (frame.labels)
                XMapRaised(d, t.label);
            else
                XUnmapWindow(d, t.label);
        }
    }
    XFlush(d);
}

} // namespace qelvano::play
