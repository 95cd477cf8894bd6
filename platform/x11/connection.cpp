/*
 * Opens X connections and routes Xlib's process-wide error callbacks to whoever made the failing
 * request. A constructor installs the handlers once and lists its display in the shared
 * ErrorRouting; traps add their serial ranges there too. When an error arrives, the handler finds
 * the display, then the innermost range holding the error's serial, and stores the code for
 * Error() or Sync() to read. One mutex guards the routing data, and it is not held across XSync,
 * XCloseDisplay or a host's handler, because those can lead back into these handlers.
 */
#include "platform/x11/connection.h"

#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <vector>

#include "platform/no_destructor.h"

namespace qelvano::platform::x11 {

namespace {

constexpr const char *kMessageAtomName = "QELVANO_MESSAGE";

// What the error handler needs: our connections and the traps open on them.
struct ErrorRouting {
    std::mutex lock;
    std::vector<Connection *> ours;
    std::vector<ErrorRange *> traps; // innermost last
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIo = nullptr;

    // The caller holds `lock`. Null means the display belongs to the host.
    Connection *Find(::Display *display)
    {
        for (Connection *connection : ours)
            if (connection->XDisplay() == display)
                return connection;
        return nullptr;
    }
};

ErrorRouting &Routing()
{
    static NoDestructor<ErrorRouting> routing;
    return *routing;
}

} // namespace

int HandleError(::Display *display, XErrorEvent *event)
{
    ErrorRouting &routing = Routing();
    XErrorHandler previous;
    {
        std::lock_guard guard(routing.lock);
        if (routing.Find(display)) {
            // Innermost trap first. (std::views::reverse does not build with clang 14 on
            // libstdc++ 12.)
            // NOLINTNEXTLINE(modernize-loop-convert)
            for (auto it = routing.traps.rbegin(); it != routing.traps.rend(); ++it) {
                ErrorRange &trap = **it;
                // A trap opened at serial 120 takes an error of serial 125; one of serial 110 goes
                // on to an outer trap whose range starts at or before 110.
                if (trap.display == display && event->serial >= trap.first &&
                    event->serial <= trap.last) {
                    // Later errors in the range do not replace the first.
                    if (trap.error == Success)
                        trap.error = event->error_code;
                    break;
                }
            }
            return 0;
        }
        // Copied so that the host's handler runs after the lock is released; the mutex is not
        // recursive, and that handler may itself use code that takes it.
        previous = routing.previous;
    }
    return previous ? previous(display, event) : 0;
}

// A broken connection of ours is marked so and the process goes on; Xlib then turns the
// requests on it into failures. Runs on whichever thread met the failure; calls no Xlib.
int HandleIoError(::Display *display)
{
    ErrorRouting &routing = Routing();
    XIOErrorHandler previous;
    {
        std::lock_guard guard(routing.lock);
        if (Connection *connection = routing.Find(display)) {
            connection->broken_.store(true, std::memory_order_release);
            return 0;
        }
        previous = routing.previousIo;
    }
    return previous ? previous(display) : 0;
}

namespace {

// Called by Xlib after the I/O error handler; returning keeps the process alive.
void KeepRunning(::Display *, void *) {}

void PrepareXlib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        ErrorRouting &routing = Routing();
        // Held across both installations: an error on another thread in between waits here instead
        // of reading a `previous` that is not yet stored.
        std::lock_guard guard(routing.lock);
        routing.previous = XSetErrorHandler(HandleError);
        routing.previousIo = XSetIOErrorHandler(HandleIoError);
    });
}

bool QueryMonitors(::Display *display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor))
        return false;
    // 1.4 gives false; 1.5 and 2.0 give true.
    return major > 1 || (major == 1 && minor >= 5);
}

} // namespace

Connection &Connection::Shared()
{
    static NoDestructor<Connection> shared(nullptr);
    return *shared;
}

Connection::Connection(const char *name)
{
    PrepareXlib();
    display_ = XOpenDisplay(name);
    if (!display_)
        return;
    {
        // Listed before the first request made here, so that an error from the calls below is not
        // passed to the host's handler.
        ErrorRouting &routing = Routing();
        std::lock_guard guard(routing.lock);
        routing.ours.push_back(this);
    }
    XSetIOErrorExitHandler(display_, KeepRunning, nullptr);
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    messageAtom_ = XInternAtom(display_, kMessageAtomName, False);
    hasMonitors_ = QueryMonitors(display_);
}

Connection::~Connection()
{
    if (!display_)
        return;
    // Closed while still listed, so that errors arriving during the close are still treated as
    // ours.
    XCloseDisplay(display_);
    ErrorRouting &routing = Routing();
    std::lock_guard guard(routing.lock);
    std::erase(routing.ours, this);
}

Atom Connection::Intern(const char *name) const
{
    return display_ ? XInternAtom(display_, name, False) : None;
}

DisplayLock::DisplayLock(const Connection &connection) : display_(connection.XDisplay())
{
    if (display_)
        XLockDisplay(display_);
}

DisplayLock::~DisplayLock()
{
    if (display_)
        XUnlockDisplay(display_);
}

namespace {

void Register(ErrorRange &range)
{
    ErrorRouting &routing = Routing();
    std::lock_guard guard(routing.lock);
    routing.traps.push_back(&range);
}

void Unregister(ErrorRange &range)
{
    ErrorRouting &routing = Routing();
    std::lock_guard guard(routing.lock);
    std::erase(routing.traps, &range);
}

int ErrorOf(const ErrorRange &range)
{
    ErrorRouting &routing = Routing();
    std::lock_guard guard(routing.lock);
    return range.error;
}

} // namespace

ErrorTrap::ErrorTrap(const Connection &connection) : lock_(connection)
{
    range_.display = connection.XDisplay();
    // Requests made before the trap have lower serials, so their late errors are not caught here.
    // `lock_` is declared before `range_` and is already held, so no other thread can issue a
    // request between this reading and the trap's own.
    range_.first = range_.display ? NextRequest(range_.display) : 0;
    Register(range_);
}

ErrorTrap::~ErrorTrap()
{
    // Runs before `lock_` is released. Errors that arrive later go to an enclosing trap or are
    // dropped, so call Sync() first if they matter.
    Unregister(range_);
}

int ErrorTrap::Error() const
{
    // Read under the routing lock, since another thread reading from the connection may be running
    // the handler.
    return ErrorOf(range_);
}

int ErrorTrap::Sync()
{
    if (range_.display)
        XSync(range_.display, False);
    return Error();
}

RequestCheck::RequestCheck(const Connection &connection)
{
    range_.display = connection.XDisplay();
    // Nothing is caught until Begin.
    range_.first = ~0UL;
    // With `last` below `first`, no serial can match.
    range_.last = 0;
    Register(range_);
}

RequestCheck::~RequestCheck()
{
    Unregister(range_);
}

void RequestCheck::Begin()
{
    if (!range_.display)
        return;
    ErrorRouting &routing = Routing();
    std::lock_guard guard(routing.lock);
    range_.first = NextRequest(range_.display);
    // Open-ended until End, so that an error reported while the requests are still being made is
    // caught too.
    range_.last = ~0UL;
}

void RequestCheck::End()
{
    if (!range_.display)
        return;
    ErrorRouting &routing = Routing();
    std::lock_guard guard(routing.lock);
    // NextRequest is the serial not yet used. If Begin read 200 and three requests followed, it is
    // now 203 and the range is 200 to 202; with no requests it is 200 to 199, which matches
    // nothing. Call it before the display is unlocked, or other threads' requests fall into the
    // range.
    range_.last = NextRequest(range_.display) - 1;
}

int RequestCheck::Sync()
{
    if (range_.display)
        XSync(range_.display, False);
    return ErrorOf(range_);
}

} // namespace qelvano::platform::x11
