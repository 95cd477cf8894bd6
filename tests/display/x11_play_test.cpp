// A recording played through the exports into a real X window under an Xvfb that the test
// starts (with QELVANO_TEST_WM=openbox, under that window manager), with the x11 window
// service and display device: the test is the host, with a connection and a window of its
// own that has neither the focus nor the pointer. It pauses, reads the window back from
// the server and compares it with the decode callback's last picture as the display
// converts and stretches it; then it lets the recording play to its end and receives the
// end message as a ClientMessage in its own event loop.
// gtest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/picture_converter.h"
#include "platform/backend.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/x11/connection.h"
#include "platform/x11/ddraw.h"
#include "platform/x11/window.h"
#include "qelvano/qelvano.h"
#include "tests/platform/window_manager.h"
#include "tests/platform/xvfb.h"

extern char **environ;

namespace qelvano::display {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kPort = 3;
constexpr uint32_t kEndMessage = 0x8123;
// Not a whole factor of the recording's 320 x 240 either way: the picture is stretched.
constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 300;

// The pictures the decode callback was given: the first and the latest, copied.
struct CapturedPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
};

struct Captured {
    std::mutex lock;
    size_t count = 0;
    CapturedPicture first, latest;
};
Captured captured;

void Copy(const QELVANO_VideoFrameInfo &info, CapturedPicture &picture)
{
    picture.width = info.width;
    picture.height = info.height;
    const size_t w = size_t(info.width), h = size_t(info.height);
    picture.y.resize(w * h);
    picture.u.resize(w / 2 * (h / 2));
    picture.v.resize(w / 2 * (h / 2));
    for (size_t row = 0; row < h; ++row)
        std::memcpy(&picture.y[row * w], info.y + row * size_t(info.yStride), w);
    for (size_t row = 0; row < h / 2; ++row) {
        std::memcpy(&picture.u[row * w / 2], info.u + row * size_t(info.uvStride), w / 2);
        std::memcpy(&picture.v[row * w / 2], info.v + row * size_t(info.uvStride), w / 2);
    }
}

void OnFrame(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const auto &frame = *static_cast<const QELVANO_VideoFrameInfo *>(info);
    std::lock_guard guard(captured.lock);
    Copy(frame, captured.count == 0 ? captured.first : captured.latest);
    if (captured.count == 0)
        captured.latest = captured.first;
    ++captured.count;
}

size_t PicturesSoFar()
{
    std::lock_guard guard(captured.lock);
    return captured.count;
}

struct XImageDeleter {
    void operator()(XImage *image) const { XDestroyImage(image); }
};

int Component(unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return mask ? int(((pixel >> shift) & mask) * 255 / mask) : 0;
}

// The share of the window's pixels that differ from `picture` as the display shows it:
// converted by the display's own BT.601 conversion into the screen's 32-bit format, and
// stretched nearest-neighbour through the pixel centres. The library converts with this
// very code and the stretch copies whole pixels into a 24-bit TrueColor screen, so the
// colours agree exactly; a pixel counts as equal when it is within 1 of one of the source
// pixels next to its mapped position (another rounding of the centres is as right).
double Mismatch(const CapturedPicture &picture, XImage &window)
{
    const int32_t w = picture.width, h = picture.height;
    const int32_t pitch = PictureConverter::MinimumPitch(w, kColourRgb32) * 4;
    std::vector<uint8_t> rgb(size_t(pitch) * size_t(h + 2));
    PictureConverter converter;
    if (converter.Convert(picture.y.data(), picture.u.data(), picture.v.data(), w, w / 2, w, h,
                          rgb.data(), pitch, kColourRgb32) != 0)
        return 1.0;
    auto expected = [&](int x, int y, int shift) {
        return int(rgb[size_t(y) * size_t(pitch) + size_t(x) * 4 + size_t(shift / 8)]);
    };
    size_t differing = 0;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            const unsigned long pixel = XGetPixel(&window, x, y);
            const int got[3] = {Component(pixel, window.red_mask),
                                Component(pixel, window.green_mask),
                                Component(pixel, window.blue_mask)};
            const int sx = int((int64_t(x) * 2 + 1) * w / (2 * window.width));
            const int sy = int((int64_t(y) * 2 + 1) * h / (2 * window.height));
            bool equal = false;
            for (int dy = -1; dy <= 1 && !equal; ++dy)
                for (int dx = -1; dx <= 1 && !equal; ++dx) {
                    const int px = std::clamp(sx + dx, 0, w - 1), py = std::clamp(sy + dy, 0, h - 1);
                    // Memory order of 0xFF0000, 0xFF00, 0xFF: blue, green, red.
                    equal = std::abs(got[0] - expected(px, py, 16)) <= 1 &&
                            std::abs(got[1] - expected(px, py, 8)) <= 1 &&
                            std::abs(got[2] - expected(px, py, 0)) <= 1;
                }
            differing += !equal;
        }
    return double(differing) / double(window.width * window.height);
}

// With QELVANO_SCREENSHOT_DIR set, ImageMagick's import takes `window` (an id, or "root")
// into DIR/NAME.png.
void Screenshot(const std::string &window, const char *name)
{
    const char *dir = std::getenv("QELVANO_SCREENSHOT_DIR");
    if (!dir)
        return;
    std::string path = std::string(dir) + "/" + name + ".png";
    std::string program = "import", option = "-window", id = window;
    char *argv[] = {program.data(), option.data(), id.data(), path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ) == 0)
        waitpid(pid, nullptr, 0);
}

TEST(X11Playing, TheWindowShowsThePlayingPictureAndTheEndMessageArrives)
{
    test::Xvfb server(1280, 1024);
    ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
    std::optional<test::WindowManager> windowManager;
    if (!test::RequestedWindowManager().empty()) {
        windowManager.emplace(test::RequestedWindowManager(), server.Name());
        ASSERT_TRUE(windowManager->Running()) << test::RequestedWindowManager();
    }
    // The library's shared connection opens $DISPLAY at its first use, after this.
    setenv("DISPLAY", server.Name().c_str(), 1);
    ASSERT_TRUE(platform::x11::DisplayAvailable());
    platform::ddraw::DisplaySystem *displays = platform::ddraw::SharedX11DisplaySystem();
    ASSERT_NE(displays, nullptr);
    platform::testing::WindowServiceOverride windowOverride(platform::x11::Windows());
    platform::ddraw::testing::DisplaySystemOverride displayOverride(*displays);
    platform::testing::AudioBackendOverride audioOverride({platform::AudioBackend::none, {}});

    // The host's window at (50, 50), mapped without taking the focus (a window manager
    // leaves it unfocused too), the pointer over the root far from it: on a server
    // without a window manager nothing is active.
    platform::x11::Connection host(server.Name().c_str());
    ASSERT_TRUE(host.Valid());
    ::Display *d = host.XDisplay();
    const ::Window window = XCreateSimpleWindow(d, host.Root(), 50, 50, kWindowWidth,
                                                kWindowHeight, 0, 0, 0x808080);
    XStoreName(d, window, "qelvano");
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 50, hints.y = 50, hints.width = kWindowWidth, hints.height = kWindowHeight;
    XSetWMNormalHints(d, window, &hints);
    const long userTime = 0;
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&userTime), 1);
    XMapWindow(d, window);
    XWarpPointer(d, None, host.Root(), 0, 0, 0, 0, 1275, 1020);
    XSync(d, False);

    ASSERT_EQ(QELVANO_Initial(0), 0);
    ASSERT_EQ(QELVANO_OpenFile(kPort, "content/mpeg4_short_v1.qvr"), 0);
    ASSERT_EQ(QELVANO_SetDecodeCallBack(kPort, OnFrame, 0), 0);
    ASSERT_EQ(QELVANO_SetFileEndMsgWnd(kPort, QELVANO_HWND(window), kEndMessage), 0);
    ASSERT_EQ(QELVANO_Play(kPort, QELVANO_HWND(window)), 0);

    // A second and more into the recording, paused; once no picture has come for a while,
    // the latest one given to the callback is the one shown (each is shown right after).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (PicturesSoFar() < 30 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(PicturesSoFar(), 30u);
    ASSERT_EQ(QELVANO_Pause(kPort, 1), 0);
    for (size_t before = 0; before != PicturesSoFar() && Clock::now() < deadline;) {
        before = PicturesSoFar();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::unique_ptr<XImage, XImageDeleter> image(XGetImage(
        d, window, 0, 0, kWindowWidth, kWindowHeight, AllPlanes, ZPixmap));
    ASSERT_NE(image, nullptr);
    const std::string shot =
        "x11_playing_" + (windowManager ? test::RequestedWindowManager() + "_" : std::string());
    Screenshot(std::to_string(window), (shot + "window").c_str());
    Screenshot("root", (shot + "screen").c_str());
    {
        std::lock_guard guard(captured.lock);
        ASSERT_EQ(captured.latest.width, 320);
        ASSERT_EQ(captured.latest.height, 240);
        EXPECT_EQ(Mismatch(captured.latest, *image), 0.0);
        // The comparison tells pictures apart: the first one, a second and more earlier,
        // is not what the window shows.
        EXPECT_GT(Mismatch(captured.first, *image), 0.01);
    }

    // Played on to the end: the end message, in the host's own event loop.
    ASSERT_EQ(QELVANO_Pause(kPort, 0), 0);
    const Atom messageAtom = XInternAtom(d, QELVANO_MESSAGE_ATOM, False);
    bool arrived = false;
    XEvent event{};
    while (!arrived && Clock::now() < deadline) {
        while (!arrived && XPending(d)) {
            XNextEvent(d, &event);
            arrived = event.type == ClientMessage && event.xclient.window == window &&
                      event.xclient.message_type == messageAtom;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 50);
    }
    ASSERT_TRUE(arrived) << "no end message";
    EXPECT_EQ(event.xclient.format, 32);
    EXPECT_EQ(event.xclient.data.l[0], long(kEndMessage));
    EXPECT_EQ(event.xclient.data.l[1], long(kPort));
    EXPECT_EQ(event.xclient.data.l[2], 1);
    EXPECT_GE(PicturesSoFar(), 90u);

    EXPECT_EQ(QELVANO_Stop(kPort), 0);
    EXPECT_EQ(QELVANO_CloseFile(kPort), 0);
    QELVANO_Free();
    XDestroyWindow(d, window);
    XSync(d, False);
}

} // namespace
} // namespace qelvano::display
