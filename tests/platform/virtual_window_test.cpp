/*
 * Checks a window service whose windows, monitors, focus and posted messages are all set by calls
 * on one local object. Each test builds its own service, so no handle or monitor carries over.
 * Geometry, monitor choice and queues are driven step by step and read back as they change; the
 * last test adds a second thread, because a wait has to end on a post or a destroy made elsewhere.
 */
#include "platform/virtual/window.h"

#include <gtest/gtest.h>

#include <thread>

namespace qelvano::platform {
namespace {

// The work area is the full area less 40 pixels at the bottom, so {1920, 0, 3200, 1024} gets one
// that ends at 984.
MonitorInfo Monitor(Rect area, bool primary, const char *name)
{
    MonitorInfo info;
    info.area = area;
    info.workArea = {area.left, area.top, area.right, area.bottom - 40};
    info.primary = primary;
    info.name = name;
    return info;
}

TEST(VirtualWindows, GeometryFollowsMoveAndResize)
{
    VirtualWindowService windows;
    // The first rectangle is the client area on the screen, the second the frame widths left, top,
    // right and bottom. The window rectangle adds them outside: 100 - 4 = 96, 50 - 24 = 26, 740 +
    // 4 = 744, 530 + 4 = 534.
    const WindowHandle w = windows.CreateWindow({100, 50, 740, 530}, {4, 24, 4, 4});
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(windows.IsWindow(w));

    Rect rect;
    ASSERT_TRUE(windows.GetClientRect(w, rect));
    EXPECT_EQ(rect, (Rect{0, 0, 640, 480}));
    ASSERT_TRUE(windows.GetWindowRect(w, rect));
    EXPECT_EQ(rect, (Rect{96, 26, 744, 534}));
    Point corner{640, 480};
    ASSERT_TRUE(windows.ClientToScreen(w, corner));
    EXPECT_EQ(corner.x, 740);
    EXPECT_EQ(corner.y, 530);

    // The position is that of the client origin, not of the frame, so the left edge lands at -20 -
    // 4 = -24 and, after the resize, the right one at -20 + 320 + 4 = 304.
    ASSERT_TRUE(windows.MoveWindow(w, {-20, 300}));
    ASSERT_TRUE(windows.ResizeWindow(w, 320, 240));
    ASSERT_TRUE(windows.GetClientRect(w, rect));
    EXPECT_EQ(rect, (Rect{0, 0, 320, 240}));
    ASSERT_TRUE(windows.GetWindowRect(w, rect));
    EXPECT_EQ(rect, (Rect{-24, 276, 304, 544}));
    Point origin;
    ASSERT_TRUE(windows.ClientToScreen(w, origin));
    EXPECT_EQ(origin.x, -20);
    EXPECT_EQ(origin.y, 300);
    EXPECT_FALSE(windows.ResizeWindow(w, -1, 10));
}

TEST(VirtualWindows, DestroyedAndUnknownWindowsFailEverywhere)
{
    VirtualWindowService windows;
    const WindowHandle w = windows.CreateWindow({0, 0, 100, 100});
    ASSERT_TRUE(windows.FocusWindow(w));
    ASSERT_TRUE(windows.PostMessage(w, 1, 2, 3));
    ASSERT_TRUE(windows.DestroyWindow(w));
    EXPECT_EQ(windows.ForegroundWindow(), 0u);

    for (WindowHandle gone : {w, WindowHandle(0), WindowHandle(12345)}) {
        // Seeded with values so that the checks below show a failed call leaves its output
        // untouched.
        Rect rect{1, 2, 3, 4};
        Point point{5, 6};
        EXPECT_FALSE(windows.IsWindow(gone));
        EXPECT_FALSE(windows.GetClientRect(gone, rect));
        EXPECT_FALSE(windows.GetWindowRect(gone, rect));
        EXPECT_FALSE(windows.ClientToScreen(gone, point));
        EXPECT_EQ(rect, (Rect{1, 2, 3, 4}));
        EXPECT_EQ(point.x, 5);
        EXPECT_EQ(windows.MonitorFromWindow(gone), 0u);
        EXPECT_FALSE(windows.PostMessage(gone, 1, 2, 3));
        EXPECT_TRUE(windows.Messages(gone).empty());
        EXPECT_FALSE(windows.MoveWindow(gone, {}));
        EXPECT_FALSE(windows.DestroyWindow(gone));
    }
    // Kept out of the loop because FocusWindow(0) succeeds: it clears the foreground window.
    EXPECT_FALSE(windows.FocusWindow(w));
    EXPECT_NE(windows.CreateWindow({0, 0, 1, 1}), w); // handles are not reused
}

// The screen can be drawn while a window is the foreground window, as on Windows.
TEST(VirtualWindows, FocusSetsTheForegroundWindow)
{
    VirtualWindowService windows;
    EXPECT_EQ(windows.ForegroundWindow(), 0u);
    const WindowHandle a = windows.CreateWindow({0, 0, 100, 100});
    const WindowHandle b = windows.CreateWindow({0, 0, 100, 100});
    EXPECT_EQ(windows.ForegroundWindow(), 0u);
    EXPECT_FALSE(windows.ScreenDrawable());
    ASSERT_TRUE(windows.FocusWindow(b));
    EXPECT_EQ(windows.ForegroundWindow(), b);
    EXPECT_TRUE(windows.ScreenDrawable());
    ASSERT_TRUE(windows.FocusWindow(a));
    EXPECT_EQ(windows.ForegroundWindow(), a);
    ASSERT_TRUE(windows.FocusWindow(0));
    EXPECT_EQ(windows.ForegroundWindow(), 0u);
    EXPECT_FALSE(windows.ScreenDrawable());
}

TEST(VirtualWindows, MonitorsPrimaryFirstAndLargestOverlapWins)
{
    VirtualWindowService windows;
    ASSERT_EQ(windows.Monitors().size(), 1u);
    const MonitorHandle first = windows.Monitors()[0];
    MonitorInfo info;
    ASSERT_TRUE(windows.GetMonitorInfo(first, info));
    EXPECT_EQ(info.area, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(info.primary);
    EXPECT_EQ(windows.ScreenSize().x, 1920);

    const MonitorHandle right = windows.AddMonitor(Monitor({1920, 0, 3200, 1024}, false, "R"));
    EXPECT_EQ(windows.Monitors(), (std::vector<MonitorHandle>{first, right}));

    // Mostly on the right monitor, then mostly on the first, then on neither.
    const WindowHandle w = windows.CreateWindow({1800, 100, 2400, 500});
    // The window spans x 1800 to 2400, with 120 pixels on the first monitor and 480 on the right
    // one. Moved to 1500 it ends at 2100, which gives 420 against 180. At 5000 it touches neither,
    // and the primary is the answer.
    EXPECT_EQ(windows.MonitorFromWindow(w), right);
    windows.MoveWindow(w, {1500, 100});
    EXPECT_EQ(windows.MonitorFromWindow(w), first);
    windows.MoveWindow(w, {5000, 5000});
    EXPECT_EQ(windows.MonitorFromWindow(w), first);

    // A new primary takes the flag and the first place; the screen size follows it.
    ASSERT_TRUE(windows.SetMonitor(right, Monitor({1920, 0, 3200, 1024}, true, "R")));
    EXPECT_EQ(windows.Monitors(), (std::vector<MonitorHandle>{right, first}));
    ASSERT_TRUE(windows.GetMonitorInfo(first, info));
    EXPECT_FALSE(info.primary);
    EXPECT_EQ(windows.ScreenSize().x, 1280);
    EXPECT_EQ(windows.ScreenSize().y, 1024);
    // The window is still at 5000, off both monitors, so the answer moves with the primary flag.
    EXPECT_EQ(windows.MonitorFromWindow(w), right);

    ASSERT_TRUE(windows.RemoveMonitor(right));
    EXPECT_FALSE(windows.GetMonitorInfo(right, info));
    EXPECT_EQ(windows.Monitors(), (std::vector<MonitorHandle>{first}));
    ASSERT_TRUE(windows.RemoveMonitor(first));
    EXPECT_EQ(windows.MonitorFromWindow(w), 0u);
    EXPECT_EQ(windows.ScreenSize().x, 0);
    EXPECT_TRUE(windows.Monitors().empty());
}

TEST(VirtualWindows, PostedMessagesAreKeptInOrderUpToTheLimit)
{
    VirtualWindowService windows;
    const WindowHandle w = windows.CreateWindow({0, 0, 10, 10});
    const WindowHandle other = windows.CreateWindow({0, 0, 10, 10});
    // The limit counts per window: the fourth post to w is refused and the three before it stay,
    // while the other window still accepts.
    windows.SetMessageLimit(3);
    EXPECT_TRUE(windows.PostMessage(w, 0x8001, 7, 1));
    EXPECT_TRUE(windows.PostMessage(w, 0x8002, UINTPTR_MAX, -1));
    EXPECT_TRUE(windows.PostMessage(w, 0x8003, 0, 0));
    EXPECT_FALSE(windows.PostMessage(w, 0x8004, 0, 0));
    EXPECT_TRUE(windows.PostMessage(other, 0x9000, 0, 0));

    const std::vector<PostedMessage> expected = {
        {0x8001, 7, 1}, {0x8002, UINTPTR_MAX, -1}, {0x8003, 0, 0}};
    EXPECT_EQ(windows.Messages(w), expected);
    // Messages only looks; TakeMessages empties the queue, which makes room for the next post
    // under the limit.
    EXPECT_EQ(windows.TakeMessages(w), expected);
    EXPECT_TRUE(windows.Messages(w).empty());
    EXPECT_TRUE(windows.PostMessage(w, 0x8004, 0, 0));
    EXPECT_EQ(windows.Messages(other), (std::vector<PostedMessage>{{0x9000, 0, 0}}));
}

TEST(VirtualWindows, WaitForMessagesWakesOnPostAndGivesUp)
{
    VirtualWindowService windows;
    const WindowHandle w = windows.CreateWindow({0, 0, 10, 10});
    EXPECT_FALSE(windows.WaitForMessages(w, 1, 20));

    std::thread poster([&] {
        for (uintptr_t i = 0; i < 2; ++i)
            windows.PostMessage(w, 0x8000, i, 0);
    });
    // The posts may land before the wait begins or during it; the number queued decides, so either
    // order succeeds.
    EXPECT_TRUE(windows.WaitForMessages(w, 2, 10000));
    poster.join();
    EXPECT_EQ(windows.Messages(w).size(), 2u);

    std::thread destroyer([&] { windows.DestroyWindow(w); });
    // Two messages are still queued and a third never comes, so the wait fails whether the window
    // goes before it or during it.
    EXPECT_FALSE(windows.WaitForMessages(w, 3, 10000));
    destroyer.join();
}

} // namespace
} // namespace qelvano::platform
