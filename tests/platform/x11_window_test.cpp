// The x11 window service against a real X server (Xvfb) that the test starts. The test
// plays the host: it makes windows on a connection of its own and watches what arrives.
// gtest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform/x11/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <cstdlib>
#include <memory>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/x11/connection.h"
#include "tests/platform/xvfb.h"

namespace qelvano::platform {
namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

int foreignErrors = 0;
int CountError(::Display *, XErrorEvent *)
{
    ++foreignErrors;
    return 0;
}

class X11Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<test::Xvfb>(kScreenWidth, kScreenHeight);
        ASSERT_FALSE(server->Name().empty()) << "Xvfb did not start";
        // The library's shared connection opens $DISPLAY at its first use, after this.
        setenv("DISPLAY", server->Name().c_str(), 1);
        XSetErrorHandler(CountError); // the host's own handler, there before the library
        ASSERT_TRUE(x11::DisplayAvailable());
    }

    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        host = std::make_unique<x11::Connection>(server->Name().c_str());
        ASSERT_TRUE(host->Valid());
    }

    // A mapped top-level window of the host at (x, y), client size w x h.
    ::Window MakeWindow(int x, int y, int w, int h, int border = 0)
    {
        ::Display *d = host->XDisplay();
        const ::Window window = XCreateSimpleWindow(d, host->Root(), x, y, w, h, border, 0, 0);
        XSelectInput(d, window, StructureNotifyMask);
        XMapWindow(d, window);
        WaitForEvent(window, MapNotify);
        return window;
    }

    // The next event of `type` for `window` on the host's connection, within 5 s.
    bool WaitForEvent(::Window window, int type, XEvent *out = nullptr)
    {
        ::Display *d = host->XDisplay();
        const uint32_t start = Milliseconds();
        while (ElapsedMs(Milliseconds(), start) < 5000) {
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == type && event.xany.window == window) {
                    if (out)
                        *out = event;
                    return true;
                }
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return false;
    }

    WindowService &windows = x11::Windows();
    std::unique_ptr<x11::Connection> host;
    static std::unique_ptr<test::Xvfb> server;
};

std::unique_ptr<test::Xvfb> X11Windows::server;

TEST_F(X11Windows, PostedMessageArrivesAsClientMessage)
{
    const ::Window window = MakeWindow(10, 10, 200, 100);
    ASSERT_TRUE(windows.PostMessage(window, 0x0400 + 25, 499, -1));
    ASSERT_TRUE(windows.PostMessage(window, 0x8000, UINTPTR_MAX >> 33, 1));

    XEvent event;
    ASSERT_TRUE(WaitForEvent(window, ClientMessage, &event));
    EXPECT_EQ(event.xclient.format, 32);
    EXPECT_EQ(event.xclient.message_type, XInternAtom(host->XDisplay(), "QELVANO_MESSAGE", False));
    EXPECT_EQ(event.xclient.data.l[0], 0x0400 + 25);
    EXPECT_EQ(event.xclient.data.l[1], 499);
    EXPECT_EQ(event.xclient.data.l[2], -1);
    ASSERT_TRUE(WaitForEvent(window, ClientMessage, &event));
    EXPECT_EQ(event.xclient.data.l[0], 0x8000);
    EXPECT_EQ(event.xclient.data.l[1], long(UINTPTR_MAX >> 33));
    EXPECT_EQ(event.xclient.data.l[2], 1);
}

TEST_F(X11Windows, MessagesFromManyThreadsAllArrive)
{
    const ::Window window = MakeWindow(0, 0, 50, 50);
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::unique_ptr<Thread>> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.push_back(Thread::Create([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(windows.PostMessage(window, 0x8000, t, i));
        }));
    for (auto &poster : posters)
        poster->Wait();
    int received = 0;
    XEvent event;
    while (received < kThreads * kEach && WaitForEvent(window, ClientMessage, &event))
        ++received;
    EXPECT_EQ(received, kThreads * kEach);
}

TEST_F(X11Windows, GoneWindowsFailWithoutEndingTheProcess)
{
    ::Display *d = host->XDisplay();
    const ::Window window = MakeWindow(0, 0, 50, 50);
    XDestroyWindow(d, window);
    XSync(d, False);
    for (WindowHandle gone : {WindowHandle(window), WindowHandle(0), WindowHandle(0x7FFFFFFF)}) {
        Rect rect;
        Point point;
        EXPECT_FALSE(windows.PostMessage(gone, 1, 2, 3));
        EXPECT_FALSE(windows.IsWindow(gone));
        EXPECT_FALSE(windows.GetClientRect(gone, rect));
        EXPECT_FALSE(windows.GetWindowRect(gone, rect));
        EXPECT_FALSE(windows.ClientToScreen(gone, point));
        EXPECT_EQ(windows.MonitorFromWindow(gone), 0u);
    }
    // The service still works afterwards.
    EXPECT_TRUE(windows.IsWindow(MakeWindow(0, 0, 5, 5)));
}

TEST_F(X11Windows, GeometryFollowsMoveResize)
{
    ::Display *d = host->XDisplay();
    const ::Window window = MakeWindow(30, 40, 320, 240, 2);
    XMoveResizeWindow(d, window, 100, 200, 640, 360);
    XSync(d, False);

    Rect rect;
    ASSERT_TRUE(windows.GetClientRect(window, rect));
    EXPECT_EQ(rect, (Rect{0, 0, 640, 360}));
    Point point{10, 20};
    ASSERT_TRUE(windows.ClientToScreen(window, point));
    EXPECT_EQ(point.x, 100 + 2 + 10); // inside the 2-pixel border
    EXPECT_EQ(point.y, 200 + 2 + 20);
    ASSERT_TRUE(windows.GetWindowRect(window, rect));
    EXPECT_EQ(rect, (Rect{100, 200, 100 + 640 + 4, 200 + 360 + 4}));

    // A window manager's frame, as it announces it, belongs to the window rectangle.
    const long extents[4] = {5, 6, 20, 7}; // left, right, top, bottom
    XChangeProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(extents), 4);
    XSync(d, False);
    ASSERT_TRUE(windows.GetWindowRect(window, rect));
    EXPECT_EQ(rect, (Rect{100 - 5, 200 - 20, 744 + 6, 564 + 7}));

    // A child window: its client origin is its parent's plus its own position.
    const ::Window child = XCreateSimpleWindow(d, window, 50, 60, 100, 80, 0, 0, 0);
    XMapWindow(d, child);
    XSync(d, False);
    Point origin;
    ASSERT_TRUE(windows.ClientToScreen(child, origin));
    EXPECT_EQ(origin.x, 102 + 50);
    EXPECT_EQ(origin.y, 202 + 60);
    ASSERT_TRUE(windows.GetClientRect(child, rect));
    EXPECT_EQ(rect, (Rect{0, 0, 100, 80}));
}

TEST_F(X11Windows, OneMonitorIsTheWholeScreen)
{
    const std::vector<MonitorHandle> monitors = windows.Monitors();
    ASSERT_FALSE(monitors.empty());
    MonitorInfo info;
    ASSERT_TRUE(windows.GetMonitorInfo(monitors[0], info));
    EXPECT_TRUE(info.primary);
    EXPECT_EQ(info.area, (Rect{0, 0, kScreenWidth, kScreenHeight}));
    EXPECT_EQ(info.workArea, info.area);
    EXPECT_EQ(windows.ScreenSize().x, kScreenWidth);
    EXPECT_EQ(windows.ScreenSize().y, kScreenHeight);
    EXPECT_EQ(windows.MonitorFromWindow(MakeWindow(5000, 5000, 10, 10)), monitors[0]);
    EXPECT_FALSE(windows.GetMonitorInfo(0, info));
}

TEST_F(X11Windows, MonitorsFromRandr)
{
    ::Display *d = host->XDisplay();
    // Two monitors side by side, the right one primary. The left one takes the screen's
    // output, which replaces the monitor the server made for that output.
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(d, host->Root());
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    XRRMonitorInfo *left = XRRAllocateMonitor(d, 1);
    left->outputs[0] = resources->outputs[0];
    XRRFreeScreenResources(resources);
    left->name = XInternAtom(d, "LEFT", False);
    left->x = 0, left->y = 0, left->width = 640, left->height = 1024;
    left->mwidth = 160, left->mheight = 260;
    XRRSetMonitor(d, host->Root(), left);
    XRRMonitorInfo *right = XRRAllocateMonitor(d, 0);
    right->name = XInternAtom(d, "RIGHT", False);
    right->primary = True;
    right->x = 640, right->y = 0, right->width = 640, right->height = 1024;
    right->mwidth = 160, right->mheight = 260;
    XRRSetMonitor(d, host->Root(), right);
    XSync(d, False);

    const std::vector<MonitorHandle> monitors = windows.Monitors();
    std::vector<std::string> names;
    MonitorHandle leftHandle = 0, rightHandle = 0;
    for (MonitorHandle monitor : monitors) {
        MonitorInfo info;
        ASSERT_TRUE(windows.GetMonitorInfo(monitor, info));
        names.push_back(info.name);
        if (info.name == "LEFT") {
            leftHandle = monitor;
            EXPECT_EQ(info.area, (Rect{0, 0, 640, 1024}));
        }
        if (info.name == "RIGHT") {
            rightHandle = monitor;
            EXPECT_EQ(info.area, (Rect{640, 0, 1280, 1024}));
        }
    }
    ASSERT_NE(leftHandle, 0u) << ::testing::PrintToString(names);
    ASSERT_NE(rightHandle, 0u) << ::testing::PrintToString(names);
    EXPECT_EQ(monitors.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(monitors[0], rightHandle); // the primary first
    EXPECT_EQ(windows.ScreenSize().x, 640);

    const ::Window window = MakeWindow(560, 100, 200, 200); // mostly on the right one
    EXPECT_EQ(windows.MonitorFromWindow(window), rightHandle);
    XMoveWindow(d, window, 300, 100);
    XSync(d, False);
    EXPECT_EQ(windows.MonitorFromWindow(window), leftHandle);

    XRRDeleteMonitor(d, host->Root(), left->name);
    XRRDeleteMonitor(d, host->Root(), right->name);
    XRRFreeMonitors(left);
    XRRFreeMonitors(right);
    XSync(d, False);
}

// A fresh server without a window manager: the focus follows the pointer (PointerRoot)
// and the pointer rests over the root, so no window is active; the screen is drawn even
// so, into any window.
TEST_F(X11Windows, TheScreenIsDrawableWithNoActiveWindow)
{
    ::Display *d = host->XDisplay();
    MakeWindow(0, 0, 300, 300);
    XWarpPointer(d, None, host->Root(), 0, 0, 0, 0, kScreenWidth - 5, kScreenHeight - 5);
    XSync(d, False);
    ::Window focus = None, root = None, under = None;
    int revert = 0, rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XGetInputFocus(d, &focus, &revert);
    XQueryPointer(d, host->Root(), &root, &under, &rootX, &rootY, &x, &y, &mask);
    ASSERT_EQ(focus, ::Window(PointerRoot));
    ASSERT_EQ(under, ::Window(None));
    EXPECT_TRUE(windows.ScreenDrawable());
}

// Errors on a connection that is not the library's go to the handler the host had
// installed before the library's first use (see SetUpTestSuite).
TEST_F(X11Windows, ForeignErrorsReachTheHostsHandler)
{
    ::Display *foreign = XOpenDisplay(server->Name().c_str());
    ASSERT_NE(foreign, nullptr);
    foreignErrors = 0;
    XMapWindow(foreign, 0x1FFFFFFF); // BadWindow
    XSync(foreign, False);
    EXPECT_EQ(foreignErrors, 1);
    EXPECT_FALSE(windows.IsWindow(0x1FFFFFFF)); // an error on the library's side is its own
    EXPECT_EQ(foreignErrors, 1);
    XCloseDisplay(foreign);
}

// A connection of ours whose server goes away turns invalid; the process goes on.
TEST_F(X11Windows, LostServerBreaksTheConnectionNotTheProcess)
{
#if defined(__SANITIZE_THREAD__)
    // libX11 releases the dead display's lock once too often on this path, which
    // ThreadSanitizer reports inside libX11.
    GTEST_SKIP() << "libX11's I/O error path under ThreadSanitizer";
#endif
    test::Xvfb doomed(320, 240);
    ASSERT_FALSE(doomed.Name().empty());
    x11::Connection connection(doomed.Name().c_str());
    ASSERT_TRUE(connection.Valid());
    doomed.Stop();
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(connection.XDisplay(), connection.Root(), &attributes), 0);
    XSync(connection.XDisplay(), False);
    EXPECT_FALSE(connection.Valid());
    EXPECT_TRUE(host->Valid()); // other connections are not touched
}

TEST_F(X11Windows, AutomaticChoiceTakesX11WhenTheDisplayOpens)
{
    if (RequestedVideoBackend() != VideoBackend::automatic)
        GTEST_SKIP() << "QELVANO_VIDEO is set";
    EXPECT_EQ(ActiveVideoBackend(), VideoBackend::x11);
    EXPECT_EQ(&Windows(), &x11::Windows());
}

} // namespace
} // namespace qelvano::platform
