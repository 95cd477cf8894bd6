// DisplaySurface on the x11 display device against an X server that the test starts: an
// Xvfb (no XVideo: RGB images), or with QELVANO_TEST_XVIDEO=1 an XVideo server (Xephyr
// with glamor: YV12 images scaled by the server); with QELVANO_TEST_WM=openbox a window
// manager runs on it. The test plays the host: it makes real windows on a connection of
// its own, never gives them the focus or the pointer, lets the library draw colour bars
// into them, and reads the pixels back from the server.
// gtest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

#include "display/display_surface.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/x11/connection.h"
#include "platform/x11/ddraw.h"
#include "platform/x11/window.h"
#include "tests/display/colour_bars.h"
#include "tests/platform/window_manager.h"
#include "tests/platform/xvfb.h"

namespace qelvano::display {
namespace {

namespace dd = platform::ddraw;
using testing::ColourBars;

constexpr int kWidth = 128;
constexpr int kHeight = 64;

struct XImageDeleter {
    void operator()(XImage *image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, XImageDeleter>;

int Component(unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return mask ? int(((pixel >> shift) & mask) * 255 / mask) : 0;
}

class X11DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *xvideo = std::getenv("QELVANO_TEST_XVIDEO");
        withXvideo = xvideo && std::string(xvideo) == "1";
        if (withXvideo) {
            xvServer = std::make_unique<test::XvServer>(1280, 1024);
            serverName = xvServer->Name();
        } else {
            server = std::make_unique<test::Xvfb>(1280, 1024);
            serverName = server->Name();
        }
        ASSERT_FALSE(serverName.empty()) << "the X server did not start";
        if (!test::RequestedWindowManager().empty()) {
            windowManager =
                std::make_unique<test::WindowManager>(test::RequestedWindowManager(), serverName);
            ASSERT_TRUE(windowManager->Running()) << test::RequestedWindowManager();
        }
        // The library's shared connection opens $DISPLAY at its first use, after this.
        setenv("DISPLAY", serverName.c_str(), 1);
        ASSERT_TRUE(platform::x11::DisplayAvailable());
    }

    static void TearDownTestSuite()
    {
        windowManager.reset();
        server.reset();
        xvServer.reset();
    }

    // The picture surface's format: XVideo's YV12 where the server offers it, else the
    // screen's 32-bit format.
    static int32_t ExpectedColourSpace() { return withXvideo ? kColourYV12 : kColourRgb32; }

    void SetUp() override
    {
        host = std::make_unique<platform::x11::Connection>(serverName.c_str());
        ASSERT_TRUE(host->Valid());
        displays = dd::SharedX11DisplaySystem();
        ASSERT_NE(displays, nullptr);
        windowOverride = std::make_unique<platform::testing::WindowServiceOverride>(
            platform::x11::Windows());
        displayOverride = std::make_unique<dd::testing::DisplaySystemOverride>(*displays);
        // The pointer rests over the root, in a corner that no window of the tests takes.
        WarpPointer(kPointerAside);
    }

    static constexpr platform::Point kPointerAside{1275, 1020};

    void WarpPointer(platform::Point at)
    {
        XWarpPointer(host->XDisplay(), None, host->Root(), 0, 0, 0, 0, at.x, at.y);
        XSync(host->XDisplay(), False);
    }

    void TearDown() override
    {
        displayOverride.reset();
        windowOverride.reset();
        host.reset();
    }

    // A mapped top-level window of the host at (x, y), client size w x h, grey. A window
    // manager places it there and does not focus it; nothing else gives it the focus.
    ::Window MakeWindow(int x, int y, int w, int h)
    {
        return MapWindow(*host, x, y, w, h, 0x808080);
    }

    // A top-level window of `client` at (x, y), mapped without the focus (user time 0).
    ::Window MapWindow(platform::x11::Connection &client, int x, int y, int w, int h,
                       unsigned long background)
    {
        ::Display *d = client.XDisplay();
        const ::Window window = XCreateSimpleWindow(d, client.Root(), x, y, unsigned(w),
                                                    unsigned(h), 0, 0, background);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x, hints.y = y, hints.width = w, hints.height = h;
        XSetWMNormalHints(d, window, &hints);
        const long userTime = 0;
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&userTime), 1);
        XSelectInput(d, window, StructureNotifyMask);
        XMapWindow(d, window);
        WaitForEvent(client, window, MapNotify);
        return window;
    }

    bool WaitForEvent(::Window window, int type) { return WaitForEvent(*host, window, type); }

    static bool WaitForEvent(platform::x11::Connection &client, ::Window window, int type)
    {
        ::Display *d = client.XDisplay();
        const uint32_t start = platform::Milliseconds();
        while (platform::ElapsedMs(platform::Milliseconds(), start) < 5000) {
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == type && event.xany.window == window)
                    return true;
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return false;
    }

    ImagePtr ReadWindow(::Window window, int w, int h)
    {
        XSync(host->XDisplay(), False);
        return ImagePtr(XGetImage(host->XDisplay(), window, 0, 0, unsigned(w), unsigned(h),
                                  AllPlanes, ZPixmap));
    }

    // Every bar's centre, stretched over w x h, has its BT.601 colour.
    void ExpectBars(XImage *image, int w, int h)
    {
        ASSERT_NE(image, nullptr);
        for (int bar = 0; bar < 8; ++bar)
            for (int y : {h / 4, h / 2, h * 3 / 4}) {
                const int x = (bar * 2 + 1) * w / 16;
                const unsigned long pixel = XGetPixel(image, x, y);
                const testing::Colour want = testing::ExpectedBar(bar);
                SCOPED_TRACE("bar " + std::to_string(bar) + " at " + std::to_string(x) + "," +
                             std::to_string(y));
                EXPECT_NEAR(Component(pixel, image->red_mask), want.r, 3);
                EXPECT_NEAR(Component(pixel, image->green_mask), want.g, 3);
                EXPECT_NEAR(Component(pixel, image->blue_mask), want.b, 3);
            }
    }

    // With QELVANO_SCREENSHOT_DIR set, the window's pixels go to DIR/NAME.ppm for a look.
    static void SaveScreenshot(XImage *image, int w, int h, const char *name)
    {
        const char *dir = std::getenv("QELVANO_SCREENSHOT_DIR");
        if (!dir || !image)
            return;
        const std::string path =
            std::string(dir) + "/" + (withXvideo ? "xv_" : "") + name + ".ppm";
        std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
        if (!file)
            return;
        std::fprintf(file.get(), "P6\n%d %d\n255\n", w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {uint8_t(Component(pixel, image->red_mask)),
                                              uint8_t(Component(pixel, image->green_mask)),
                                              uint8_t(Component(pixel, image->blue_mask))};
                std::fwrite(rgb, 1, 3, file.get());
            }
    }

    // And the whole screen as the server shows it, taken by ImageMagick's import.
    static void SaveRootScreenshot(const char *name)
    {
        const char *dir = std::getenv("QELVANO_SCREENSHOT_DIR");
        if (!dir)
            return;
        std::string path = std::string(dir) + "/" + (withXvideo ? "xv_" : "") + name + ".png";
        std::string program = "import", window = "-window", root = "root";
        char *argv[] = {program.data(), window.data(), root.data(), path.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ) == 0)
            waitpid(pid, nullptr, 0);
    }

    int ShowBars(DisplaySurface &surface)
    {
        return surface.Show(bars.yPlane.data(), bars.uPlane.data(), bars.vPlane.data(),
                            bars.yStride, bars.uvStride);
    }

    static bool withXvideo;
    static std::unique_ptr<test::Xvfb> server;
    static std::unique_ptr<test::WindowManager> windowManager;
    static std::unique_ptr<test::XvServer> xvServer;
    static std::string serverName;
    std::unique_ptr<platform::x11::Connection> host;
    dd::DisplaySystem *displays = nullptr;
    std::unique_ptr<platform::testing::WindowServiceOverride> windowOverride;
    std::unique_ptr<dd::testing::DisplaySystemOverride> displayOverride;
    ColourBars bars{kWidth, kHeight};
};

bool X11DisplayTest::withXvideo = false;
std::unique_ptr<test::Xvfb> X11DisplayTest::server;
std::unique_ptr<test::WindowManager> X11DisplayTest::windowManager;
std::unique_ptr<test::XvServer> X11DisplayTest::xvServer;
std::string X11DisplayTest::serverName;

TEST_F(X11DisplayTest, ColourBarsInARealWindowThenStretchedAfterAResize)
{
    const ::Window window = MakeWindow(200, 150, kWidth, kHeight);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(platform::WindowHandle(window), kWidth, kHeight, 0), 0);
    EXPECT_EQ(surface.ColourSpace(), ExpectedColourSpace());
    ASSERT_EQ(ShowBars(surface), 0);
    ImagePtr image = ReadWindow(window, kWidth, kHeight);
    ExpectBars(image.get(), kWidth, kHeight);
    SaveScreenshot(image.get(), kWidth, kHeight, "x11_bars");

    // Bigger than the picture, and not by a whole factor: stretched in software (RGB) or
    // by the server (XVideo).
    constexpr int kWide = 3 * kWidth + 17, kTall = 2 * kHeight + 9;
    XResizeWindow(host->XDisplay(), window, kWide, kTall);
    ASSERT_TRUE(WaitForEvent(window, ConfigureNotify));
    ASSERT_EQ(ShowBars(surface), 0);
    image = ReadWindow(window, kWide, kTall);
    ExpectBars(image.get(), kWide, kTall);
    SaveScreenshot(image.get(), kWide, kTall, "x11_bars_stretched");
    SaveRootScreenshot("x11_screen");

    // Smaller: shrunk, and Refresh draws the same again.
    XResizeWindow(host->XDisplay(), window, kWidth / 2, kHeight / 2);
    ASSERT_TRUE(WaitForEvent(window, ConfigureNotify));
    XClearWindow(host->XDisplay(), window);
    XSync(host->XDisplay(), False);
    ASSERT_EQ(surface.Refresh(), 0);
    image = ReadWindow(window, kWidth / 2, kHeight / 2);
    ExpectBars(image.get(), kWidth / 2, kHeight / 2);
}

TEST_F(X11DisplayTest, PicturesOfWidthsTheServerPadsKeepEveryColumn)
{
    // XVideo pads these rows to its own pitches, so the surface is staged and copied into
    // the server's layout; the last column of the odd width has a chroma sample of its own.
    for (const int w : {100, 99}) {
        SCOPED_TRACE(w);
        const ColourBars picture(w, kHeight);
        const ::Window window = MakeWindow(20, 300, w, kHeight);
        DisplaySurface surface;
        ASSERT_EQ(surface.Init(platform::WindowHandle(window), w, kHeight, 0), 0);
        EXPECT_EQ(surface.ColourSpace(), ExpectedColourSpace());
        ASSERT_EQ(surface.Show(picture.yPlane.data(), picture.uPlane.data(),
                               picture.vPlane.data(), picture.yStride, picture.uvStride),
                  0);
        ImagePtr image = ReadWindow(window, w, kHeight);
        ExpectBars(image.get(), w, kHeight);
        // The last column is black, like the rest of the last bar.
        const unsigned long last = XGetPixel(image.get(), w - 1, kHeight / 2);
        EXPECT_LE(Component(last, image->red_mask), 3);
        EXPECT_LE(Component(last, image->green_mask), 3);
        EXPECT_LE(Component(last, image->blue_mask), 3);
        XDestroyWindow(host->XDisplay(), window);
    }
}

TEST_F(X11DisplayTest, QuarterViewAndAnExtraWindow)
{
    const ::Window window = MakeWindow(10, 10, kWidth, kHeight);
    const ::Window extra = MakeWindow(400, 10, kWidth / 2, kHeight);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(platform::WindowHandle(window), kWidth, kHeight, 0), 0);
    const platform::Rect rightHalf{kWidth / 2, 0, kWidth, kHeight};
    ASSERT_EQ(surface.SetDisplayRect(1, &rightHalf, platform::WindowHandle(extra), 1), 1);
    const platform::Rect leftHalf{0, 0, kWidth / 2, kHeight};
    ASSERT_EQ(surface.SetDisplayRect(0, &leftHalf, 0, 0), 1);
    ASSERT_EQ(ShowBars(surface), 0);

    ImagePtr main = ReadWindow(window, kWidth, kHeight);
    ImagePtr side = ReadWindow(extra, kWidth / 2, kHeight);
    ASSERT_TRUE(main && side);
    for (int bar = 0; bar < 4; ++bar) {
        // Main: bars 0 to 3 over the whole width; extra: bars 4 to 7 at their own size.
        const testing::Colour left = testing::ExpectedBar(bar);
        const unsigned long m = XGetPixel(main.get(), (bar * 2 + 1) * kWidth / 8, kHeight / 2);
        EXPECT_NEAR(Component(m, main->red_mask), left.r, 3) << bar;
        EXPECT_NEAR(Component(m, main->blue_mask), left.b, 3) << bar;
        const testing::Colour right = testing::ExpectedBar(bar + 4);
        const unsigned long s = XGetPixel(side.get(), (bar * 2 + 1) * kWidth / 16, kHeight / 2);
        EXPECT_NEAR(Component(s, side->red_mask), right.r, 3) << bar;
        EXPECT_NEAR(Component(s, side->blue_mask), right.b, 3) << bar;
    }

    // The extra window goes away: the main window is still drawn.
    XDestroyWindow(host->XDisplay(), extra);
    XSync(host->XDisplay(), False);
    ASSERT_EQ(surface.SetDisplayRect(0, nullptr, 0, 0), 1);
    ASSERT_EQ(ShowBars(surface), 0);
    main = ReadWindow(window, kWidth, kHeight);
    ExpectBars(main.get(), kWidth, kHeight);
}


// The screen is drawn whatever holds the focus and the pointer: the host's window has
// neither, and its first picture shows. Nothing is active at first (without a window
// manager the focus follows the pointer, PointerRoot; a manager holds it itself), or
// another client has taken the focus or put it nowhere (None; a window manager does not
// leave it there but gives it to a window, so not under one).
TEST_F(X11DisplayTest, PicturesShowFromTheFirstWhereverTheFocusAndThePointerAre)
{
    enum class Focus { nothingActive, nowhere, otherClient };
    struct Placement {
        const char *name;
        Focus focus;
        bool pointerOverOther; // else over the root
    };
    const Placement placements[] = {
        {"nothing_active_pointer_over_root", Focus::nothingActive, false},
        {"nothing_active_pointer_over_other", Focus::nothingActive, true},
        {"focus_nowhere_pointer_over_root", Focus::nowhere, false},
        {"focus_nowhere_pointer_over_other", Focus::nowhere, true},
        {"other_focused_pointer_over_root", Focus::otherClient, false},
        {"other_focused_pointer_over_other", Focus::otherClient, true},
    };
    platform::x11::Connection other(serverName.c_str()); // another client of the server
    ASSERT_TRUE(other.Valid());
    ::Display *o = other.XDisplay();
    ::Display *d = host->XDisplay();
    constexpr int kWide = 2 * kWidth + 11, kTall = 2 * kHeight + 7;
    for (const Placement &placement : placements) {
        if (windowManager && placement.focus == Focus::nowhere)
            continue;
        SCOPED_TRACE(placement.name);
        const ::Window window = MakeWindow(50, 50, kWide, kTall);
        const ::Window foreign = MapWindow(other, 700, 500, 300, 200, 0x204060);
        if (placement.focus == Focus::nowhere)
            XSetInputFocus(o, None, RevertToNone, CurrentTime);
        if (placement.focus == Focus::otherClient)
            XSetInputFocus(o, foreign, RevertToPointerRoot, CurrentTime);
        XSync(o, False);
        WarpPointer(placement.pointerOverOther ? platform::Point{850, 600} : kPointerAside);

        // Neither the focus nor the pointer is on the host's window or its frame.
        ::Window frame = window, root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        while (XQueryTree(d, frame, &root, &parent, &children, &count) && parent != root) {
            XFree(children);
            frame = parent;
        }
        XFree(children);
        auto focused = [&] {
            ::Window focus = None;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus == window || focus == frame;
        };
        ::Window under = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(d, host->Root(), &root, &under, &rootX, &rootY, &x, &y, &mask);
        ASSERT_FALSE(focused());
        ASSERT_NE(under, frame);

        DisplaySurface surface;
        ASSERT_EQ(surface.Init(platform::WindowHandle(window), kWidth, kHeight, 0), 0);
        ASSERT_EQ(ShowBars(surface), 0);
        ImagePtr image = ReadWindow(window, kWide, kTall);
        ExpectBars(image.get(), kWide, kTall);
        SaveRootScreenshot((std::string("gate_") +
                            (windowManager ? test::RequestedWindowManager() + "_" : "") +
                            placement.name)
                               .c_str());
        EXPECT_FALSE(focused()); // nor did it get the focus meanwhile

        surface.Release();
        XDestroyWindow(o, foreign);
        XDestroyWindow(d, window);
        if (!windowManager) // the server's own default again
            XSetInputFocus(o, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(o, False);
        XSync(d, False);
    }
}

// The host changes the window between two pictures, syncs with the server and lets the
// next picture come, without waiting for any event: the picture fills the window as it is
// now. Between pictures that change nothing, a picture costs the put and its sync alone.
TEST_F(X11DisplayTest, PicturesFollowWhatTheHostDoesToTheWindowBetweenThem)
{
    ::Display *d = host->XDisplay();
    const ::Window window = MakeWindow(100, 100, kWidth, kHeight);
    const ::Window container =
        XCreateSimpleWindow(d, host->Root(), 850, 650, 400, 300, 0, 0, 0x404040);
    XMapWindow(d, container);
    XSync(d, False);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(platform::WindowHandle(window), kWidth, kHeight, 0), 0);
    ASSERT_EQ(ShowBars(surface), 0);

    struct Step {
        const char *what;
        std::function<void()> change;
        int w, h;
    };
    const Step steps[] = {
        {"bigger", [&] { XResizeWindow(d, window, 300, 200); }, 300, 200},
        {"moved", [&] { XMoveWindow(d, window, 500, 400); }, 300, 200},
        {"moved and smaller", [&] { XMoveResizeWindow(d, window, 20, 30, 90, 50); }, 90, 50},
        {"unmapped, resized, mapped",
         [&] {
             XUnmapWindow(d, window);
             XResizeWindow(d, window, 200, 120);
             XMapWindow(d, window);
         },
         200, 120},
        {"reparented into another window",
         [&] { XReparentWindow(d, window, container, 10, 20); }, 200, 120},
        {"its parent moved, itself resized",
         [&] {
             XMoveWindow(d, container, 300, 250);
             XResizeWindow(d, window, 250, 150);
         },
         250, 150},
        {"its parent resized, itself moved within",
         [&] {
             XResizeWindow(d, container, 600, 400);
             XMoveWindow(d, window, 100, 90);
         },
         250, 150},
        // A change whose events are still on their way when the picture starts: made here
        // on the library's own connection and left unsent, it reaches the server just
        // before the picture does. The picture's round trip brings the events in, and the
        // picture is drawn again at the new size.
        {"resized just before the picture",
         [&] {
             XResizeWindow(platform::x11::Connection::Shared().XDisplay(), window, 180, 110);
         },
         180, 110},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        XSync(d, False);
        ASSERT_EQ(ShowBars(surface), 0);
        ImagePtr image = ReadWindow(window, step.w, step.h);
        ExpectBars(image.get(), step.w, step.h);

        // After the picture, the library's window service knows where the window is.
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, window, host->Root(), 0, 0, &x, &y, &child);
        platform::Point origin;
        ASSERT_TRUE(platform::x11::Windows().ClientToScreen(platform::WindowHandle(window),
                                                            origin));
        EXPECT_EQ(origin.x, x);
        EXPECT_EQ(origin.y, y);
        platform::Rect client;
        ASSERT_TRUE(platform::x11::Windows().GetClientRect(platform::WindowHandle(window),
                                                           client));
        EXPECT_EQ(client, (platform::Rect{0, 0, step.w, step.h}));

        // Nothing changed since: the next picture is the put and the sync, no question
        // about the window's geometry.
        ::Display *library = platform::x11::Connection::Shared().XDisplay();
        const unsigned long before = NextRequest(library);
        ASSERT_EQ(ShowBars(surface), 0);
        EXPECT_EQ(NextRequest(library) - before, 2u);
    }
    // The window goes away with its parent: pictures go nowhere, the process goes on,
    // and the window service no longer answers for it.
    XDestroyWindow(d, container);
    XSync(d, False);
    ShowBars(surface);
    surface.Refresh();
    EXPECT_FALSE(platform::x11::Windows().IsWindow(platform::WindowHandle(window)));
    platform::Rect gone;
    EXPECT_FALSE(
        platform::x11::Windows().GetClientRect(platform::WindowHandle(window), gone));
}


// Players on threads of their own, each drawing its own colour into its own window on the
// one connection, while the host moves every window between two rounds: every window ends
// with its own colour over its whole area.
TEST_F(X11DisplayTest, PlayersOnManyThreadsEachFillTheirOwnWindow)
{
    constexpr int kPlayers = 8, kRounds = 2, kPictures = 15;
    ::Display *d = host->XDisplay();
    std::vector<::Window> windows;
    for (int i = 0; i < kPlayers; ++i)
        windows.push_back(MakeWindow(10 + 150 * i, 10, 120 + i, 90 + i));
    std::vector<std::unique_ptr<DisplaySurface>> surfaces;
    for (int i = 0; i < kPlayers; ++i) {
        surfaces.push_back(std::make_unique<DisplaySurface>());
        ASSERT_EQ(surfaces.back()->Init(platform::WindowHandle(windows[size_t(i)]), kWidth,
                                        kHeight, 0),
                  0);
    }
    // Player i's colour: one of the bars' colours, in all three planes.
    auto colourOf = [](int i) { return testing::kBarColours[size_t(i % 7)]; };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::thread> players;
        std::vector<int> results(kPlayers, 0);
        for (int i = 0; i < kPlayers; ++i)
            players.emplace_back([&, i] {
                const testing::Yuv yuv = testing::ToYuv(colourOf(i));
                const std::vector<uint8_t> y(size_t(kWidth) * kHeight, yuv.y);
                const std::vector<uint8_t> u(size_t(kWidth / 2) * (kHeight / 2), yuv.u);
                const std::vector<uint8_t> v(u.size(), yuv.v);
                for (int picture = 0; picture < kPictures; ++picture)
                    results[size_t(i)] |= surfaces[size_t(i)]->Show(y.data(), u.data(), v.data(),
                                                                   kWidth, kWidth / 2);
            });
        for (std::thread &player : players)
            player.join();
        for (int i = 0; i < kPlayers; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[size_t(i)], 0);
            const int w = 120 + i + round * 7, h = 90 + i + round * 5;
            ImagePtr image = ReadWindow(windows[size_t(i)], w, h);
            ASSERT_NE(image, nullptr);
            const testing::Colour want = testing::ToRgb(testing::ToYuv(colourOf(i)));
            for (const auto &[x, y] : {std::pair{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}}) {
                const unsigned long pixel = XGetPixel(image.get(), x, y);
                EXPECT_NEAR(Component(pixel, image->red_mask), want.r, 3) << x << "," << y;
                EXPECT_NEAR(Component(pixel, image->green_mask), want.g, 3) << x << "," << y;
                EXPECT_NEAR(Component(pixel, image->blue_mask), want.b, 3) << x << "," << y;
            }
        }
        // The host moves and resizes every window before the next round.
        for (int i = 0; i < kPlayers; ++i)
            XMoveResizeWindow(d, windows[size_t(i)], 20 + 150 * i, 300, unsigned(127 + i),
                              unsigned(95 + i));
        XSync(d, False);
    }
}

} // namespace
} // namespace qelvano::display
