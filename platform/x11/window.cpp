#include "platform/x11/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include <qelvano/qelvano.h>

#include "platform/no_destructor.h"
#include "platform/x11/connection.h"

namespace qelvano::platform::x11 {

namespace {

static_assert(std::string_view(QELVANO_MESSAGE_ATOM) == "QELVANO_MESSAGE");

// Handle of the one monitor that stands for the whole screen where RandR gives none.
constexpr MonitorHandle kWholeScreen = 1;

// X resource ids have 29 bits; anything larger is not a window.
constexpr WindowHandle kMaxXid = 0x1FFFFFFF;

struct XFreeDeleter {
    void operator()(void *data) const { XFree(data); }
};
template <typename T>
using XPointer = std::unique_ptr<T, XFreeDeleter>;

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo *monitors) const { XRRFreeMonitors(monitors); }
};

class X11WindowService final : public WindowService {
public:
    bool PostMessage(WindowHandle window, uint32_t message, uintptr_t first,
                     intptr_t second) override;
    bool IsWindow(WindowHandle window) override;
    bool GetClientRect(WindowHandle window, Rect &rect) override;
    bool ClientToScreen(WindowHandle window, Point &point) override;
    bool GetWindowRect(WindowHandle window, Rect &rect) override;
    MonitorHandle MonitorFromWindow(WindowHandle window) override;
    bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo &info) override;
    std::vector<MonitorHandle> Monitors() override;
    Point ScreenSize() override;
    WindowHandle ForegroundWindow() override;

private:
    struct Monitor {
        MonitorHandle handle;
        MonitorInfo info;
    };

    static Connection *Open(WindowHandle window);
    static bool Attributes(Connection &connection, WindowHandle window,
                           XWindowAttributes &attributes);
    static std::optional<Point> Origin(Connection &connection, WindowHandle window);
    // Every monitor, the primary first; names and work areas only `withDetails`.
    static std::vector<Monitor> ListMonitors(Connection &connection, bool withDetails);
    static Rect WorkArea(Connection &connection);
    static std::optional<std::vector<long>> CardinalProperty(Connection &connection,
                                                              ::Window window, Atom property,
                                                              size_t count);
};

// The shared connection when it is open and `window` can be a window id.
Connection *X11WindowService::Open(WindowHandle window)
{
    Connection &connection = Connection::Shared();
    if (!connection.Valid() || window == 0 || window > kMaxXid)
        return nullptr;
    return &connection;
}

bool X11WindowService::Attributes(Connection &connection, WindowHandle window,
                                  XWindowAttributes &attributes)
{
    ErrorTrap trap(connection);
    const Status status = XGetWindowAttributes(connection.XDisplay(), ::Window(window),
                                               &attributes);
    return status != 0 && trap.Error() == Success;
}

// Where the window's client area (inside its border) lies on the screen.
std::optional<Point> X11WindowService::Origin(Connection &connection, WindowHandle window)
{
    ErrorTrap trap(connection);
    int x = 0, y = 0;
    ::Window child = 0;
    const Bool sameScreen = XTranslateCoordinates(connection.XDisplay(), ::Window(window),
                                                  connection.Root(), 0, 0, &x, &y, &child);
    if (!sameScreen || trap.Error() != Success)
        return std::nullopt;
    return Point{x, y};
}

// Up to `count` 32-bit values of a CARDINAL property; nullopt when it is not there.
std::optional<std::vector<long>> X11WindowService::CardinalProperty(Connection &connection,
                                                                    ::Window window,
                                                                    Atom property, size_t count)
{
    ErrorTrap trap(connection);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *raw = nullptr;
    const int status = XGetWindowProperty(connection.XDisplay(), window, property, 0,
                                          long(count), False, XA_CARDINAL, &type, &format,
                                          &items, &after, &raw);
    XPointer<unsigned char> data(raw);
    if (status != Success || trap.Error() != Success || type != XA_CARDINAL || format != 32 ||
        !data)
        return std::nullopt;
    // Xlib hands 32-bit items as longs.
    const long *values = reinterpret_cast<const long *>(data.get());
    return std::vector<long>(values, values + items);
}

bool X11WindowService::PostMessage(WindowHandle window, uint32_t message, uintptr_t first,
                                   intptr_t second)
{
    Connection *connection = Open(window);
    if (!connection)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(window);
    event.xclient.message_type = connection->MessageAtom();
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(message);
    event.xclient.data.l[1] = long(first);
    event.xclient.data.l[2] = long(second);

    ErrorTrap trap(*connection);
    const Status sent = XSendEvent(connection->XDisplay(), ::Window(window), False, NoEventMask,
                                   &event);
    // The event goes out with the sync, which also tells whether the window was there.
    return sent != 0 && trap.Sync() == Success && connection->Valid();
}

bool X11WindowService::IsWindow(WindowHandle window)
{
    Connection *connection = Open(window);
    XWindowAttributes attributes;
    return connection && Attributes(*connection, window, attributes);
}

bool X11WindowService::GetClientRect(WindowHandle window, Rect &rect)
{
    Connection *connection = Open(window);
    XWindowAttributes attributes;
    if (!connection || !Attributes(*connection, window, attributes))
        return false;
    rect = {0, 0, attributes.width, attributes.height};
    return true;
}

bool X11WindowService::ClientToScreen(WindowHandle window, Point &point)
{
    Connection *connection = Open(window);
    if (!connection)
        return false;
    const std::optional<Point> origin = Origin(*connection, window);
    if (!origin)
        return false;
    point.x += origin->x;
    point.y += origin->y;
    return true;
}

// The window's outer rectangle: the client area, its X border and the frame that the
// window manager draws around it (_NET_FRAME_EXTENTS, where the manager sets it).
bool X11WindowService::GetWindowRect(WindowHandle window, Rect &rect)
{
    Connection *connection = Open(window);
    XWindowAttributes attributes;
    if (!connection || !Attributes(*connection, window, attributes))
        return false;
    const std::optional<Point> origin = Origin(*connection, window);
    if (!origin)
        return false;
    const int border = attributes.border_width;
    Rect outer{origin->x - border, origin->y - border, origin->x + attributes.width + border,
               origin->y + attributes.height + border};
    const auto extents = CardinalProperty(*connection, ::Window(window),
                                          connection->Intern("_NET_FRAME_EXTENTS"), 4);
    if (extents && extents->size() == 4) {
        outer.left -= int32_t((*extents)[0]);
        outer.right += int32_t((*extents)[1]);
        outer.top -= int32_t((*extents)[2]);
        outer.bottom += int32_t((*extents)[3]);
    }
    rect = outer;
    return true;
}

// The desktop's work area (_NET_WORKAREA of the current desktop); empty when not set.
Rect X11WindowService::WorkArea(Connection &connection)
{
    const auto desktop = CardinalProperty(connection, connection.Root(),
                                          connection.Intern("_NET_CURRENT_DESKTOP"), 1);
    const size_t index = desktop && !desktop->empty() ? size_t((*desktop)[0]) : 0;
    if (index > 64)
        return {};
    const auto areas = CardinalProperty(connection, connection.Root(),
                                        connection.Intern("_NET_WORKAREA"), 4 * (index + 1));
    if (!areas || areas->size() < 4 * (index + 1))
        return {};
    const long *area = areas->data() + 4 * index;
    return {int32_t(area[0]), int32_t(area[1]), int32_t(area[0] + area[2]),
            int32_t(area[1] + area[3])};
}

// Every monitor, the primary first. A monitor's handle is the atom of its name, which
// stays the same while the output does.
std::vector<X11WindowService::Monitor> X11WindowService::ListMonitors(Connection &connection,
                                                                      bool withDetails)
{
    ::Display *display = connection.XDisplay();
    std::vector<Monitor> result;
    if (connection.HasMonitors()) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
            XRRGetMonitors(display, connection.Root(), True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo &m = monitors.get()[i];
            if (m.name == None)
                continue;
            Monitor monitor{MonitorHandle(m.name), {}};
            monitor.info.area = {m.x, m.y, m.x + m.width, m.y + m.height};
            monitor.info.primary = m.primary;
            if (withDetails) {
                XPointer<char> name(XGetAtomName(display, m.name));
                monitor.info.name = name ? name.get() : "";
            }
            result.push_back(std::move(monitor));
        }
    }
    if (result.empty()) {
        Monitor whole{kWholeScreen, {}};
        whole.info.area = {0, 0, DisplayWidth(display, connection.Screen()),
                           DisplayHeight(display, connection.Screen())};
        whole.info.name = "screen";
        result.push_back(std::move(whole));
    }
    if (std::none_of(result.begin(), result.end(), [](const Monitor &m) { return m.info.primary; }))
        result.front().info.primary = true;
    std::stable_partition(result.begin(), result.end(),
                          [](const Monitor &m) { return m.info.primary; });
    const Rect workArea = withDetails ? WorkArea(connection) : Rect{};
    for (Monitor &monitor : result) {
        const Rect work = Intersect(monitor.info.area, workArea);
        monitor.info.workArea = work.Empty() ? monitor.info.area : work;
    }
    return result;
}

MonitorHandle X11WindowService::MonitorFromWindow(WindowHandle window)
{
    Rect rect;
    if (!GetWindowRect(window, rect))
        return 0;
    const std::vector<Monitor> monitors = ListMonitors(Connection::Shared(), false);
    MonitorHandle best = monitors.front().handle; // the primary when none holds any of it
    int64_t bestArea = 0;
    for (const Monitor &monitor : monitors) {
        const int64_t area = OverlapArea(rect, monitor.info.area);
        if (area > bestArea) {
            best = monitor.handle;
            bestArea = area;
        }
    }
    return best;
}

bool X11WindowService::GetMonitorInfo(MonitorHandle monitor, MonitorInfo &info)
{
    Connection &connection = Connection::Shared();
    if (!connection.Valid() || monitor == 0)
        return false;
    for (Monitor &m : ListMonitors(connection, true)) {
        if (m.handle == monitor) {
            info = std::move(m.info);
            return true;
        }
    }
    return false;
}

std::vector<MonitorHandle> X11WindowService::Monitors()
{
    Connection &connection = Connection::Shared();
    if (!connection.Valid())
        return {};
    std::vector<MonitorHandle> handles;
    for (const Monitor &monitor : ListMonitors(connection, false))
        handles.push_back(monitor.handle);
    return handles;
}

Point X11WindowService::ScreenSize()
{
    Connection &connection = Connection::Shared();
    if (!connection.Valid())
        return {};
    const Rect primary = ListMonitors(connection, false).front().info.area;
    return {primary.Width(), primary.Height()};
}

// The active window as the window manager says (_NET_ACTIVE_WINDOW), else the input
// focus; with the focus on PointerRoot the top-level window under the pointer.
WindowHandle X11WindowService::ForegroundWindow()
{
    Connection &connection = Connection::Shared();
    if (!connection.Valid())
        return 0;
    ::Display *display = connection.XDisplay();
    {
        ErrorTrap trap(connection);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *raw = nullptr;
        const int status = XGetWindowProperty(display, connection.Root(),
                                              connection.Intern("_NET_ACTIVE_WINDOW"), 0, 1,
                                              False, XA_WINDOW, &type, &format, &items, &after,
                                              &raw);
        XPointer<unsigned char> data(raw);
        if (status == Success && trap.Error() == Success && type == XA_WINDOW &&
            format == 32 && items == 1 && data) {
            const ::Window active = ::Window(*reinterpret_cast<const long *>(data.get()));
            if (active != None)
                return WindowHandle(active);
        }
    }
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        ErrorTrap trap(connection);
        if (XQueryPointer(display, connection.Root(), &root, &child, &rootX, &rootY, &x, &y,
                          &mask) && trap.Error() == Success)
            return WindowHandle(child);
        return 0;
    }
    if (focus == None || focus == connection.Root())
        return 0;
    return WindowHandle(focus);
}

} // namespace

bool DisplayAvailable()
{
    return Connection::Shared().Valid();
}

WindowService &Windows()
{
    static NoDestructor<X11WindowService> service;
    return *service;
}

} // namespace qelvano::platform::x11
