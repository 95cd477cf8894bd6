/*
 * Answers questions about windows and monitors on the process's shared X connection and posts
 * messages to windows. Calls that take a window first go through Open, which turns away handles
 * that cannot be X ids. Geometry then comes from the followed windows where there is a token and
 * from a server query otherwise. Monitor lists are built by ListMonitors and kept by AllMonitors
 * as long as the follower's monitor generation stays the same. A failed query gives false, 0 or an
 * empty result and leaves the caller's output untouched.
 */
#include "platform/x11/window.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <qelvano/qelvano.h>

#include "platform/no_destructor.h"
#include "platform/x11/connection.h"
#include "platform/x11/followed_windows.h"

namespace qelvano::platform::x11 {

namespace {

// Stops the build when the public header's atom name is no longer this literal, so a rename there
// has to be looked at here too.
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

// RandR hands out its monitor array as one allocation with its own release function, so XPointer
// does not fit.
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
    bool ScreenDrawable() override;

private:
    // The handle is kept beside the info because MonitorInfo is filled in for callers, who name
    // the monitor by its handle.
    struct Monitor {
        MonitorHandle handle;
        MonitorInfo info;
    };

    static Connection *Open(WindowHandle window);
    static bool Attributes(Connection &connection, WindowHandle window,
                           XWindowAttributes &attributes);
    // Followed where the library draws into the window, else asked from the server.
    static std::optional<WindowGeometry> Geometry(Connection &connection, WindowHandle window);
    // Every monitor, the primary first; names and work areas only `withDetails`, or when
    // they are followed (then the list is kept until they change).
    std::vector<Monitor> AllMonitors(Connection &connection, bool withDetails);
    static std::vector<Monitor> ListMonitors(Connection &connection, bool withDetails);
    static Rect WorkArea(Connection &connection);

    // Guards the two members below, which change together. Generation 0 marks an empty cache; it
    // cannot match by mistake, because AllMonitors handles a generation of 0 before it looks here.
    std::mutex monitorsLock_;
    std::vector<Monitor> monitors_;
    uint64_t monitorsGeneration_ = 0;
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
    // XGetWindowAttributes waits for its reply, so an error for a missing window has arrived when
    // it returns. That is why Error is enough here, while PostMessage needs Sync.
    ErrorTrap trap(connection);
    const Status status = XGetWindowAttributes(connection.XDisplay(), ::Window(window),
                                               &attributes);
    return status != 0 && trap.Error() == Success;
}

std::optional<WindowGeometry> X11WindowService::Geometry(Connection &connection,
                                                         WindowHandle window)
{
    WindowGeometry geometry;
    switch (FollowedWindows::Shared().Lookup(::Window(window), geometry)) {
    case FollowedWindows::Known::yes:
        return geometry;
    // The follower already knows that the window is gone, so the server is not asked again. Only a
    // window without a token goes on to the query.
    case FollowedWindows::Known::gone:
        return std::nullopt;
    case FollowedWindows::Known::notFollowed:
        break;
    }
    return FollowedWindows::Query(connection, ::Window(window));
}

std::vector<X11WindowService::Monitor> X11WindowService::AllMonitors(Connection &connection,
                                                                     bool withDetails)
{
    // The generation is read before the list. If the monitors change while ListMonitors runs, the
    // new list is stored under the old number, the next call sees a different one and lists again.
    // Read afterwards, it could mark an outdated list as current.
    const uint64_t generation = FollowedWindows::Shared().MonitorGeneration();
    if (generation == 0)
        return ListMonitors(connection, withDetails);
    {
        std::lock_guard guard(monitorsLock_);
        // The caller gets a copy, so GetMonitorInfo may move parts out of it without harming the
        // cache. While windows are followed this also spares the X requests of listing the
        // monitors.
        if (generation == monitorsGeneration_)
            return monitors_;
    }
    // Details are fetched even when this caller does not want them, because the kept list also
    // serves later callers that do. The lock is not held during these round trips; two threads may
    // both list, which costs time but no correctness.
    std::vector<Monitor> monitors = ListMonitors(connection, true);
    std::lock_guard guard(monitorsLock_);
    monitors_ = monitors;
    monitorsGeneration_ = generation;
    return monitors;
}

bool X11WindowService::PostMessage(WindowHandle window, uint32_t message, uintptr_t first,
                                   intptr_t second)
{
    Connection *connection = Open(window);
    if (!connection)
        return false;
    // The layout of the message is fixed by its readers: the message number in the first slot,
    // then the two parameters. Format 32 is what makes Xlib take the data as longs.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(window);
    event.xclient.message_type = connection->MessageAtom();
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(message);
    event.xclient.data.l[1] = long(first);
    event.xclient.data.l[2] = long(second);

    ErrorTrap trap(*connection);
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    const Status sent = XSendEvent(connection->XDisplay(), ::Window(window), False, NoEventMask,
                                   &event);
    // The event goes out with the sync, which also tells whether the window was there.
    return sent != 0 && trap.Sync() == Success && connection->Valid();
}

bool X11WindowService::IsWindow(WindowHandle window)
{
    // This asks the server each time, even for a followed window, and so costs a round trip.
    Connection *connection = Open(window);
    XWindowAttributes attributes;
    return connection && Attributes(*connection, window, attributes);
}

bool X11WindowService::GetClientRect(WindowHandle window, Rect &rect)
{
    Connection *connection = Open(window);
    const std::optional<WindowGeometry> geometry =
        connection ? Geometry(*connection, window) : std::nullopt;
    if (!geometry)
        return false;
    // The client area is given in its own coordinates, so left and top are 0 and only the size
    // comes from the geometry.
    rect = {0, 0, geometry->width, geometry->height};
    return true;
}

bool X11WindowService::ClientToScreen(WindowHandle window, Point &point)
{
    Connection *connection = Open(window);
    const std::optional<WindowGeometry> geometry =
        connection ? Geometry(*connection, window) : std::nullopt;
    if (!geometry)
        return false;
    // The point is moved in place: with the client area at 200, 150 the point 10, 20 becomes 210,
    // 170. On failure it keeps its client coordinates.
    point.x += geometry->origin.x;
    point.y += geometry->origin.y;
    return true;
}

// The window's outer rectangle: the client area, its X border and the frame that the
// window manager draws around it (_NET_FRAME_EXTENTS, where the manager sets it).
bool X11WindowService::GetWindowRect(WindowHandle window, Rect &rect)
{
    Connection *connection = Open(window);
    const std::optional<WindowGeometry> geometry =
        connection ? Geometry(*connection, window) : std::nullopt;
    if (!geometry)
        return false;
    rect = geometry->Outer();
    return true;
}

// The desktop's work area (_NET_WORKAREA of the current desktop); empty when not set.
Rect X11WindowService::WorkArea(Connection &connection)
{
    const auto desktop = CardinalProperty(connection, connection.Root(),
                                          connection.Intern("_NET_CURRENT_DESKTOP"), 1);
    // A window manager that does not announce a current desktop is treated as being on the first
    // one.
    const size_t index = desktop && !desktop->empty() ? size_t((*desktop)[0]) : 0;
    // The bound keeps a strange property value from asking for a huge read. A negative desktop
    // number turns into a very large size_t and is refused here as well.
    if (index > 64)
        return {};
    // The property holds four values per desktop, so desktop 2 needs 12 values and its own start
    // at index 8. A list too short for the current desktop counts as not set.
    const auto areas = CardinalProperty(connection, connection.Root(),
                                        connection.Intern("_NET_WORKAREA"), 4 * (index + 1));
    if (!areas || areas->size() < 4 * (index + 1))
        return {};
    const long *area = areas->data() + 4 * index;
    // The values are x, y, width and height, while Rect holds edges: 0, 30, 1920, 1050 becomes 0,
    // 30, 1920, 1080.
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
        // True asks for active monitors only, so outputs that are switched off do not get a
        // handle.
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
            XRRGetMonitors(display, connection.Root(), True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo &m = monitors.get()[i];
            // A monitor without a name would get the handle 0, which MonitorFromWindow returns for
            // failure and GetMonitorInfo refuses.
            if (m.name == None)
                continue;
            Monitor monitor{MonitorHandle(m.name), {}};
            monitor.info.area = {m.x, m.y, m.x + m.width, m.y + m.height};
            monitor.info.primary = m.primary;
            if (withDetails) {
                // Each name costs a round trip of its own, which is why names are read only on
                // request.
                XPointer<char> name(XGetAtomName(display, m.name));
                monitor.info.name = name ? name.get() : "";
            }
            result.push_back(std::move(monitor));
        }
    }
    // The list returned is never empty. MonitorFromWindow and ScreenSize rely on this when they
    // take front() without a check.
    if (result.empty()) {
        Monitor whole{kWholeScreen, {}};
        whole.info.area = {0, 0, DisplayWidth(display, connection.Screen()),
                           DisplayHeight(display, connection.Screen())};
        whole.info.name = "screen";
        result.push_back(std::move(whole));
    }
    // One monitor must be primary even if the server marks none; then the first in its list is
    // taken.
    if (std::none_of(result.begin(), result.end(), [](const Monitor &m) { return m.info.primary; }))
        result.front().info.primary = true;
    // Moves the primary to the front, where callers look for it, and keeps the server's order
    // among the others.
    std::stable_partition(result.begin(), result.end(),
                          [](const Monitor &m) { return m.info.primary; });
    const Rect workArea = withDetails ? WorkArea(connection) : Rect{};
    for (Monitor &monitor : result) {
        // The work area is one rectangle for the whole desktop, cut here to each monitor. With two
        // 1920 x 1080 monitors side by side and a work area from 0, 30 to 3840, 1080, the second
        // gets 1920, 30 to 3840, 1080. Where nothing is left, or the work area was not asked for,
        // the full monitor area stands in.
        const Rect work = Intersect(monitor.info.area, workArea);
        monitor.info.workArea = work.Empty() ? monitor.info.area : work;
    }
    return result;
}

MonitorHandle X11WindowService::MonitorFromWindow(WindowHandle window)
{
    // The outer rectangle is compared, so the frame and border count towards the choice.
    Rect rect;
    if (!GetWindowRect(window, rect))
        return 0;
    const std::vector<Monitor> monitors = AllMonitors(Connection::Shared(), false);
    MonitorHandle best = monitors.front().handle; // the primary when none holds any of it
    int64_t bestArea = 0;
    for (const Monitor &monitor : monitors) {
        // The largest overlap wins, and on a tie the earlier monitor stays. A window from x 1820
        // to 2220 across an edge at 1920 has 100 columns on the left monitor and 300 on the right,
        // so the right one is chosen.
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
    // The search goes through a fresh or cached copy each time, so a handle whose monitor has gone
    // is simply not found and info stays as it was.
    for (Monitor &m : AllMonitors(connection, true)) {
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
    // The handles keep the list's order, so the first one is the primary monitor.
    for (const Monitor &monitor : AllMonitors(connection, false))
        handles.push_back(monitor.handle);
    return handles;
}

Point X11WindowService::ScreenSize()
{
    Connection &connection = Connection::Shared();
    if (!connection.Valid())
        return {};
    // This is the size of the primary monitor, not of the whole X screen: two 1920 x 1080 monitors
    // side by side give 1920 x 1080.
    const Rect primary = AllMonitors(connection, false).front().info.area;
    return {primary.Width(), primary.Height()};
}

// An X server draws into any mapped window whether or not it has the focus or the
// pointer, and a server without a window manager may have no active window at all.
bool X11WindowService::ScreenDrawable()
{
    return Connection::Shared().Valid();
}

} // namespace

bool DisplayAvailable()
{
    return Connection::Shared().Valid();
}

WindowService &Windows()
{
    // Made at the first call and not destroyed at exit, so code that still runs during shutdown
    // can go on using the reference.
    static NoDestructor<X11WindowService> service;
    return *service;
}

} // namespace qelvano::platform::x11
