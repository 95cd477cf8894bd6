// The connection to the X server, shared by every X11 backend of the platform layer (the
// window service and the display device).
//
// Connection::Shared() is the one process-wide connection. It is opened at the first call
// (XInitThreads first, then XOpenDisplay of $DISPLAY) and never closed, so that it stays
// usable while static objects are destroyed at exit or unload; check Valid() before use.
// Every Xlib call on it may come from any thread (XInitThreads); a sequence of calls that
// must not interleave with other threads' requests runs under a DisplayLock.
//
// X errors are reported asynchronously and Xlib's default handler ends the process. The
// connection therefore installs one process-wide error handler that
//   - gives each error on one of our connections to the ErrorTrap open on it, if any;
//   - drops the other errors on our connections (a window the host destroyed under us is
//     an ordinary event, not a reason to end the host);
//   - passes errors on connections that are not ours (the host's own) to the handler that
//     was installed before ours.
//
// When the connection to the server breaks, Xlib's default is to end the process. On our
// connections the library's handler instead marks the connection broken: Valid() turns
// false and the backends' operations fail from then on. A broken host connection still
// gets the host's handler.
//
// The only events on the shared connection are the structure and property events of the
// windows the display draws into, and RandR's on the root window, which FollowedWindows
// (platform/x11/followed_windows.h) selects and reads; nothing else selects input on it.
//
// Only platform backends include this header (it includes Xlib).
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>

namespace qelvano::platform::x11 {

class Connection final {
public:
    // The process-wide connection (see above). Any thread.
    static Connection &Shared();

    // A connection of its own to `name` (nullptr: $DISPLAY), closed by the destructor;
    // for tests and tools that act as a host beside the library.
    explicit Connection(const char *name = nullptr);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Open and not broken.
    bool Valid() const { return display_ && !broken_.load(std::memory_order_acquire); }
    // The Xlib display; null when it could not be opened.
    ::Display *XDisplay() const { return display_; }
    int Screen() const { return screen_; }
    ::Window Root() const { return root_; }
    // The atom "QELVANO_MESSAGE": the message type of posted window messages.
    Atom MessageAtom() const { return messageAtom_; }
    // The atom of `name`, created if it does not exist; None when not Valid().
    Atom Intern(const char *name) const;
    // Whether the server offers RandR 1.5 (monitors); the query is made at opening.
    bool HasMonitors() const { return hasMonitors_; }

private:
    friend int HandleIoError(::Display *);

    ::Display *display_ = nullptr;
    std::atomic<bool> broken_{false};
    int screen_ = 0;
    ::Window root_ = 0;
    Atom messageAtom_ = 0;
    bool hasMonitors_ = false;
};

// Holds the display's lock (XLockDisplay) for its lifetime, so that the calls made under
// it are not interleaved with other threads' requests. Nests on one thread.
class DisplayLock final {
public:
    explicit DisplayLock(const Connection &connection);
    ~DisplayLock();
    DisplayLock(const DisplayLock &) = delete;
    DisplayLock &operator=(const DisplayLock &) = delete;

private:
    ::Display *display_;
};

// The serials of requests whose errors a trap catches, and the first error caught.
struct ErrorRange {
    ::Display *display = nullptr;
    unsigned long first = 0;
    unsigned long last = ~0UL;
    int error = 0; // under the error handler's lock
};

// Catches the X errors of the requests made on `connection` during its lifetime. It holds
// the display's lock throughout, so that those requests are the calling thread's alone.
//
//     ErrorTrap trap(connection);
//     XSendEvent(...);
//     if (trap.Sync() != Success) ... // the request failed
class ErrorTrap final {
public:
    explicit ErrorTrap(const Connection &connection);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // The error code of the first failed request so far (Success: none), without waiting
    // for the server. Enough after a request that waits for its reply.
    int Error() const;
    // Waits until the server has handled every request so far (XSync), then Error().
    int Sync();

private:
    DisplayLock lock_;
    ErrorRange range_;
};

// Catches the X errors of the requests that one thread makes inside a DisplayLock of its
// own, and waits for the server's answer without the display's lock, so that the other
// threads' requests go on meanwhile:
//
//     RequestCheck check(connection);
//     {
//         DisplayLock lock(connection);
//         check.Begin();
//         XShmPutImage(...);
//         check.End();
//     }
//     if (check.Sync() != Success) ... // the request failed
class RequestCheck final {
public:
    explicit RequestCheck(const Connection &connection);
    ~RequestCheck();
    RequestCheck(const RequestCheck &) = delete;
    RequestCheck &operator=(const RequestCheck &) = delete;

    // Around the requests, with the display locked.
    void Begin();
    void End();
    // Waits until the server has handled them (XSync), then the first one's error code
    // (Success: none).
    int Sync();

private:
    ErrorRange range_;
};

} // namespace qelvano::platform::x11
