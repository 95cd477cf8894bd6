/*
 * Keeps the place of X windows up to date from events, so that a lookup asks the server just when
 * something may have changed. A Token registers its window with Follow and gives it back with
 * Unfollow, and the entry counts its tokens. Lookup drains the connection's events, which Apply
 * turns into stale or gone marks, then has Refresh ask about a stale entry. The same events raise
 * a counter for monitor changes. Follow, Unfollow, Lookup and MonitorGeneration take lock_; the
 * helpers below them expect it to be held.
 */
#include "platform/x11/followed_windows.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "platform/no_destructor.h"
#include "platform/x11/connection.h"

namespace qelvano::platform::x11 {

namespace {

constexpr long kFollowedMask = StructureNotifyMask | PropertyChangeMask;
constexpr long kAncestorMask = StructureNotifyMask;

struct XFreeDeleter {
    void operator()(void *data) const { XFree(data); }
};

// The window's ancestors below the root, parent first; nullopt when it is not a window.
std::optional<std::vector<::Window>> Ancestors(Connection &connection, ::Window window)
{
    std::vector<::Window> ancestors;
    // Climbs one parent per round trip. For a client window in a frame on the root, the first
    // answer adds the frame and the second, whose parent is the root, ends the loop. The size test
    // bounds the climb, as the tree can change meanwhile.
    for (::Window current = window;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        ErrorTrap trap(connection);
        const Status status =
            XQueryTree(connection.XDisplay(), current, &root, &parent, &children, &count);
        std::unique_ptr<::Window, XFreeDeleter> owned(children);
        if (!status || trap.Error() != Success)
            return std::nullopt;
        if (parent == 0 || parent == root || ancestors.size() > 64)
            return ancestors;
        ancestors.push_back(parent);
        current = parent;
    }
}

} // namespace

// The origin is the corner inside the border, and frame holds left, right, top and bottom. Origin
// (100, 130), size 640 x 480, no border and frame {4, 4, 26, 4} give (96, 104) to (744, 614).
Rect WindowGeometry::Outer() const
{
    return {origin.x - border - frame[0], origin.y - border - frame[2],
            origin.x + width + border + frame[1], origin.y + height + border + frame[3]};
}

std::optional<std::vector<long>> CardinalProperty(Connection &connection, ::Window window,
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
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    // An absent property comes back with type None and gives nullopt. A short one gives fewer than
    // count items, so callers have to check the size.
    if (status != Success || trap.Error() != Success || type != XA_CARDINAL || format != 32 ||
        !data)
        return std::nullopt;
    // Xlib hands 32-bit items as longs.
    const long *values = reinterpret_cast<const long *>(data.get());
    return std::vector<long>(values, values + items);
}

std::optional<WindowGeometry> FollowedWindows::Query(Connection &connection, ::Window window)
{
    ::Display *display = connection.XDisplay();
    WindowGeometry geometry;
    {
        ErrorTrap trap(connection);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || trap.Error() != Success)
            return std::nullopt;
        ::Window child = 0;
        int x = 0, y = 0;
        // The attributes give a position relative to the parent, so the server is asked where the
        // window's (0, 0) lies on the root. The window can go between the two requests, hence a
        // check after each.
        if (!XTranslateCoordinates(display, window, connection.Root(), 0, 0, &x, &y, &child) ||
            trap.Error() != Success)
            return std::nullopt;
        geometry.origin = {x, y};
        geometry.width = attributes.width;
        geometry.height = attributes.height;
        geometry.border = attributes.border_width;
    }
    const auto extents =
        CardinalProperty(connection, window, connection.Intern("_NET_FRAME_EXTENTS"), 4);
    if (extents && extents->size() == 4)
        for (size_t i = 0; i < 4; ++i)
            geometry.frame[i] = int32_t((*extents)[i]);
    return geometry;
}

FollowedWindows &FollowedWindows::Shared()
{
    static NoDestructor<FollowedWindows> shared(Connection::Shared());
    return *shared;
}

FollowedWindows::FollowedWindows(Connection &connection) : connection_(connection) {}

FollowedWindows::Token::Token(FollowedWindows &owner, ::Window window)
    : owner_(&owner), window_(window)
{
    owner_->Follow(window_);
}

FollowedWindows::Token::~Token()
{
    if (owner_)
        owner_->Unfollow(window_);
}

// The source gives up its owner, so a window is unfollowed once however often its token moves.
FollowedWindows::Token::Token(Token &&other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), window_(other.window_)
{
}

FollowedWindows::Token &FollowedWindows::Token::operator=(Token &&other) noexcept
{
    if (this != &other) {
        // Erasing from a vector of tokens shifts the rest down through this operator, so the
        // overwritten window has to be let go here.
        if (owner_)
            owner_->Unfollow(window_);
        owner_ = std::exchange(other.owner_, nullptr);
        window_ = other.window_;
    }
    return *this;
}

void FollowedWindows::Follow(::Window window)
{
    std::lock_guard guard(lock_);
    if (!connection_.Valid())
        return;
    StartMonitors();
    // Nothing is selected on the window yet; the stale mark makes the next Lookup do that through
    // Refresh.
    Entry &entry = entries_[window];
    ++entry.tokens;
    // A new follower of a window seen to go: its id may have been given to a new one.
    entry.stale = true;
    entry.gone = false;
}

void FollowedWindows::Unfollow(::Window window)
{
    std::lock_guard guard(lock_);
    const auto it = entries_.find(window);
    if (it == entries_.end() || --it->second.tokens > 0)
        return;
    // Taken out before the erase, because Select works out the masks from what is left in
    // entries_.
    const std::vector<::Window> ancestors = std::move(it->second.ancestors);
    entries_.erase(it);
    if (!connection_.Valid())
        return;
    Select(window);
    for (::Window ancestor : ancestors)
        Select(ancestor);
    if (entries_.empty())
        StopMonitors();
}

void FollowedWindows::StartMonitors()
{
    if (monitorsFollowed_)
        return;
    monitorsFollowed_ = true;
    ++monitorGeneration_; // what changed while nothing was followed went unseen
    ::Display *display = connection_.XDisplay();
    frameExtents_ = connection_.Intern("_NET_FRAME_EXTENTS");
    workArea_ = connection_.Intern("_NET_WORKAREA");
    currentDesktop_ = connection_.Intern("_NET_CURRENT_DESKTOP");
    ErrorTrap trap(connection_);
    int errorBase = 0;
    // Without RandR the event base becomes -1, which Drain and Apply test before they compare
    // event types.
    if (XRRQueryExtension(display, &randrEventBase_, &errorBase))
        XRRSelectInput(display, connection_.Root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
    else
        randrEventBase_ = -1;
    XSelectInput(display, connection_.Root(), PropertyChangeMask);
    trap.Sync();
}

// Nothing is followed: the root's events stop, so that none pile up unread.
void FollowedWindows::StopMonitors()
{
    if (!monitorsFollowed_)
        return;
    monitorsFollowed_ = false;
    ::Display *display = connection_.XDisplay();
    {
        ErrorTrap trap(connection_);
        if (randrEventBase_ >= 0)
            XRRSelectInput(display, connection_.Root(), 0);
        XSelectInput(display, connection_.Root(), NoEventMask);
        trap.Sync();
    }
    // The Sync above has brought in the events sent before the selection ended; this takes them
    // off the queue.
    Drain();
}

void FollowedWindows::Select(::Window window)
{
    // XSelectInput replaces this client's whole mask for the window, so it is built from all
    // entries: a window can be followed itself and be another's ancestor. With no use left the
    // mask is 0.
    long mask = 0;
    for (const auto &[followed, entry] : entries_) {
        if (followed == window)
            mask |= kFollowedMask;
        if (std::find(entry.ancestors.begin(), entry.ancestors.end(), window) !=
            entry.ancestors.end())
            mask |= kAncestorMask;
    }
    ErrorTrap trap(connection_); // the window may be gone
    XSelectInput(connection_.XDisplay(), window, mask);
}

void FollowedWindows::Drain()
{
    ::Display *display = connection_.XDisplay();
    std::vector<XEvent> events;
    {
        DisplayLock lock(connection_);
        // Counts what has arrived without waiting and reads just that many, so XNextEvent does not
        // block while the display is locked. Events of kinds that Apply ignores are taken off and
        // dropped too.
        for (int queued = XEventsQueued(display, QueuedAfterReading); queued > 0; --queued) {
            XEvent event;
            XNextEvent(display, &event);
            if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify)
                XRRUpdateConfiguration(&event);
            events.push_back(event);
        }
    }
    for (const XEvent &event : events)
        Apply(event);
}

void FollowedWindows::Apply(const XEvent &event)
{
    if (randrEventBase_ >= 0 && (event.type == randrEventBase_ + RRScreenChangeNotify ||
                                 event.type == randrEventBase_ + RRNotify)) {
        ++monitorGeneration_;
        return;
    }
    const ::Window window = event.xany.window;
    if (event.type == PropertyNotify) {
        const Atom atom = event.xproperty.atom;
        if (window == connection_.Root()) {
            if (atom == workArea_ || atom == currentDesktop_)
                ++monitorGeneration_;
        } else if (atom == frameExtents_) {
            if (const auto it = entries_.find(window); it != entries_.end())
                it->second.stale = true;
        }
        return;
    }
    switch (event.type) {
    case ConfigureNotify:
    case ReparentNotify:
    case GravityNotify:
    case MapNotify:
    case UnmapNotify:
    case CirculateNotify:
    case DestroyNotify:
        break;
    default:
        return;
    }
    for (auto &[followed, entry] : entries_) {
        // Just the window's own destruction marks it gone. When an ancestor moves or goes, the
        // entry turns stale, since the window's place on the screen may have changed, and Refresh
        // finds out.
        if (followed == window && event.type == DestroyNotify &&
            event.xdestroywindow.window == window) {
            entry.gone = true;
            entry.stale = false;
        } else if (followed == window ||
                   std::find(entry.ancestors.begin(), entry.ancestors.end(), window) !=
                       entry.ancestors.end()) {
            entry.stale = true;
        }
    }
}

void FollowedWindows::Refresh(::Window window, Entry &entry)
{
    const std::vector<::Window> before = entry.ancestors;
    {
        // Selected before asking, so that no change after the answer goes unseen.
        ErrorTrap trap(connection_);
        // kFollowedMask includes kAncestorMask, so setting it directly also suits a window that is
        // another's ancestor.
        XSelectInput(connection_.XDisplay(), window, kFollowedMask);
    }
    std::optional<std::vector<::Window>> ancestors = Ancestors(connection_, window);
    if (ancestors) {
        entry.ancestors = std::move(*ancestors);
        for (::Window ancestor : entry.ancestors)
            if (std::find(before.begin(), before.end(), ancestor) == before.end())
                Select(ancestor);
    } else {
        entry.ancestors.clear();
    }
    for (::Window ancestor : before)
        if (std::find(entry.ancestors.begin(), entry.ancestors.end(), ancestor) ==
            entry.ancestors.end())
            Select(ancestor);
    // Asked after the ancestors are selected, so that a later move of the frame arrives as an
    // event and an earlier one is in the answer.
    const std::optional<WindowGeometry> geometry =
        ancestors ? Query(connection_, window) : std::nullopt;
    // Cleared on failure too, so that a gone window does not cost a round trip at each Lookup. A
    // new Follow sets it again.
    entry.stale = false;
    entry.gone = !geometry;
    if (geometry)
        entry.geometry = *geometry;
}

// Writes geometry just for Known::yes. The events are drained before the marks are read, as a
// waiting one may change them.
FollowedWindows::Known FollowedWindows::Lookup(::Window window, WindowGeometry &geometry)
{
    std::lock_guard guard(lock_);
    if (entries_.empty() || !connection_.Valid())
        return Known::notFollowed;
    Drain();
    const auto it = entries_.find(window);
    if (it == entries_.end())
        return Known::notFollowed;
    Entry &entry = it->second;
    if (entry.stale)
        Refresh(window, entry);
    if (entry.gone)
        return Known::gone;
    geometry = entry.geometry;
    return Known::yes;
}

uint64_t FollowedWindows::MonitorGeneration()
{
    std::lock_guard guard(lock_);
    // Zero says that nothing is being watched. StartMonitors raises the counter when watching
    // resumes, so a number from before the gap does not match.
    if (!monitorsFollowed_ || entries_.empty() || !connection_.Valid())
        return 0;
    Drain();
    return monitorGeneration_;
}

} // namespace qelvano::platform::x11
