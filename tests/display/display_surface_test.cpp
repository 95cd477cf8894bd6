// DisplaySurface on the virtual display device: surface choice, pixels on the virtual
// screen, regions and extra windows, overlays, recovery and re-initialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "display/display_surface.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "tests/display/colour_bars.h"

namespace qelvano::display {
namespace {

namespace dd = platform::ddraw;
using platform::FrameInsets;
using platform::MonitorHandle;
using platform::Rect;
using platform::WindowHandle;
using testing::ColourBars;
using testing::ExpectedBar;

// At this size each of the eight bars is 8 pixels wide, so the centres ExpectBars samples lie at
// picture columns 4, 12, 20 up to 60.
constexpr int kWidth = 64;
constexpr int kHeight = 32;

// Gives a device that passes the overlay checks when minStretch is 1. The tests pass 1000 to be
// refused, or add one more restriction to the returned config.
dd::VirtualDeviceConfig OverlayConfig(uint32_t minStretch)
{
    dd::VirtualDeviceConfig config;
    config.caps.caps |= dd::kCapsOverlay | dd::kCapsOverlayStretch | dd::kCapsAlignBoundaryDest;
    config.caps.minOverlayStretch = minStretch;
    // A destination boundary of 1 puts no limit on where the overlay may start, so the capability
    // bit alone must not disqualify the device.
    config.caps.alignBoundaryDest = 1;
    return config;
}

// With both YUV off-screen formats switched off, the surface has to convert the picture itself,
// and the format of the primary decides which colour space it ends up with.
dd::VirtualDeviceConfig RgbOnly(const dd::PixelFormat &primary)
{
    dd::VirtualDeviceConfig config;
    config.primaryFormat = primary;
    config.offscreenYV12 = false;
    config.offscreenYUY2 = false;
    return config;
}

// Each test gets its own virtual window system and display system, so counts such as
// DevicesCreated and the blit log start afresh. Within one test they keep growing, which is why
// tests take a snapshot before the step they examine.
class DisplaySurfaceTest : public ::testing::Test {
protected:
    DisplaySurfaceTest() : displays(*windows), displayOverride(displays) {}

    // A focused window whose client area is `client` (screen coordinates).
    WindowHandle MakeWindow(const Rect &client, const FrameInsets &frame = {})
    {
        const WindowHandle window = windows->CreateWindow(client, frame);
        // The focus matters: without a foreground window Init creates no device, and Show and
        // Refresh then return -1.
        windows->FocusWindow(window);
        return window;
    }

    MonitorHandle Primary() { return windows->Monitors().front(); }

    int ShowBars(DisplaySurface &surface)
    {
        return surface.Show(bars.yPlane.data(), bars.uPlane.data(), bars.vPlane.data(),
                            bars.yStride, bars.uvStride);
    }

    // Every bar's centre in `area` (the picture's source rectangle `source` stretched onto
    // it) has the bar's BT.601 colour within `tolerance`.
    void ExpectBars(MonitorHandle monitor, const Rect &area, int tolerance,
                    const Rect &source = {0, 0, kWidth, kHeight})
    {
        for (int bar = 0; bar < 8; ++bar) {
            // Centre of the bar in picture pixels: bar 3 gives 3 * 8 + 4 = 28. Sampling the centre
            // keeps clear of the edges, where stretching or shared chroma samples may mix
            // neighbouring colours.
            const int pictureX = bar * kWidth / 8 + kWidth / 16;
            // Bars whose centre is cut off by the source rectangle are skipped. With a source of
            // columns 0 to 31, bars 0 to 3 are checked and bar 4, centred at 36, is not.
            if (pictureX < source.left || pictureX >= source.right)
                continue;
            // Multiplies before dividing so that the integer division loses less than a pixel. For
            // source columns 0 to 31 stretched onto 128 pixels, bar 1 is sampled at 12 * 128 / 32
            // = 48, the middle of its 32 pixel wide stripe.
            const int x = area.left + (pictureX - source.left) * area.Width() / source.Width();
            // The bars are vertical, so one row is enough to tell them apart. A picture shifted or
            // flipped vertically would not be noticed here.
            const int y = area.top + area.Height() / 2;
            const dd::Rgb got = displays.PixelAt(monitor, x, y);
            const testing::Colour want = ExpectedBar(bar);
            SCOPED_TRACE("bar " + std::to_string(bar) + " at " + std::to_string(x) + "," +
                         std::to_string(y));
            EXPECT_NEAR(got.r, want.r, tolerance);
            EXPECT_NEAR(got.g, want.g, tolerance);
            EXPECT_NEAR(got.b, want.b, tolerance);
        }
    }

    bool IsBlack(MonitorHandle monitor, int x, int y)
    {
        // An exact comparison without tolerance. It means "nothing was drawn here" only where the
        // picture would not show its own black bar, so callers pick points outside the window or
        // over a coloured bar.
        return displays.PixelAt(monitor, x, y) == dd::Rgb{};
    }

    // The order of these members matters: displays is constructed from windows and displayOverride
    // from displays. Members are built in declaration order and destroyed in reverse, so each one
    // outlives whatever was built on it.
    platform::testing::ScopedVirtualWindows windows;
    dd::VirtualDisplaySystem displays;
    dd::testing::DisplaySystemOverride displayOverride;
    // Uses the default padding of 16, so the Y stride is 80 and the U/V stride 40. A copy that
    // took the width for the stride would shear the bars.
    ColourBars bars{kWidth, kHeight};
};

struct FormatCase {
    const char *name;
    dd::VirtualDeviceConfig config;
    int32_t colourSpace;
    // Largest difference allowed per colour channel. The 16-bit formats need more room, because a
    // 5-bit channel drops the low three bits and can land up to 7 below the exact value.
    int tolerance;
};

TEST_F(DisplaySurfaceTest, ColourBarsReachTheWindowInEveryPictureFormat)
{
    // YV12 is preferred when the device offers it, so it has to be switched off for YUY2 to be
    // chosen.
    dd::VirtualDeviceConfig yuy2Only;
    yuy2Only.offscreenYV12 = false;
    const FormatCase cases[] = {
        {"YV12", {}, kColourYV12, 3},
        {"YUY2", yuy2Only, kColourYUY2, 3},
        {"RGB32", RgbOnly(dd::VirtualDeviceConfig::Rgb32Format()), kColourRgb32, 3},
        {"RGB24", RgbOnly(dd::VirtualDeviceConfig::Rgb24Format()), kColourRgb24, 3},
        {"RGB565", RgbOnly(dd::VirtualDeviceConfig::Rgb565Format()), kColourRgb565, 9},
        {"RGB555", RgbOnly(dd::VirtualDeviceConfig::Rgb555Format()), kColourRgb555, 9},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration must be in place before Init, which picks the format from what the
        // device offers at that moment.
        displays.Configure(c.config);
        // Twice the picture size and away from the screen origin, so both the stretch and the
        // window offset have to be right for the colours to match.
        const Rect client{100, 50, 100 + 2 * kWidth, 50 + 2 * kHeight};
        const WindowHandle window = MakeWindow(client);
        DisplaySurface surface;
        ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
        EXPECT_EQ(surface.ColourSpace(), c.colourSpace);
        EXPECT_FALSE(surface.OverlayActive());
        ASSERT_EQ(ShowBars(surface), 0);
        ExpectBars(Primary(), client, c.tolerance);
        EXPECT_TRUE(IsBlack(Primary(), client.left - 1, client.top + 5)); // clipped to the window
        // The right edge is exclusive: the client covers columns 100 to 227, and column 228 is the
        // first one outside.
        EXPECT_TRUE(IsBlack(Primary(), client.right, client.top + 5));
        windows->DestroyWindow(window);
    }
}

TEST_F(DisplaySurfaceTest, PalettisedPrimaryWithoutFourccFailsInit)
{
    displays.Configure(RgbOnly(dd::VirtualDeviceConfig::Palette8Format()));
    const WindowHandle window = MakeWindow({0, 0, 100, 100});
    DisplaySurface surface;
    EXPECT_EQ(surface.Init(window, kWidth, kHeight, 0), -1);
    EXPECT_EQ(surface.ColourSpace(), kColourNone);
    EXPECT_EQ(ShowBars(surface), -1); // the failed Init forgot the window
    // An Init that fails part of the way must also give back the surfaces it had already created.
    EXPECT_EQ(displays.SurfacesAlive(), 0);
}

TEST_F(DisplaySurfaceTest, OverlayOnlyWhenAskedForAndTheHardwareQualifies)
{
    const WindowHandle window = MakeWindow({0, 0, 200, 100});
    struct Case {
        const char *name;
        dd::VirtualDeviceConfig config;
        int surfaceMode;
        bool overlay;
    };
    // Starts from the configuration that qualifies and adds a single restriction, so a refusal can
    // only come from that one. The 64 x 32 picture would fit an alignment of 4, yet the overlay is
    // still expected to be refused.
    dd::VirtualDeviceConfig misaligned = OverlayConfig(1);
    misaligned.caps.caps |= dd::kCapsAlignSizeSrc;
    misaligned.caps.alignSizeSrc = 4;
    dd::VirtualDeviceConfig capsFail = OverlayConfig(1);
    // The capabilities themselves would qualify, so only the failing query can turn the overlay
    // off.
    capsFail.getCapsFails = true;
    const Case cases[] = {
        {"qualifies", OverlayConfig(1), 1, true},
        {"surfaceMode 0", OverlayConfig(1), 0, false},
        {"minimum stretch 1000", OverlayConfig(1000), 1, false},
        {"source alignment 4", misaligned, 1, false},
        {"GetCaps fails", capsFail, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        displays.Configure(c.config);
        DisplaySurface surface;
        // A refused overlay is not an error: Init still returns 0 and falls back to an ordinary
        // YV12 surface. ColourSpace is therefore the same in all cases, and only OverlayActive
        // tells them apart.
        ASSERT_EQ(surface.Init(window, kWidth, kHeight, c.surfaceMode), 0);
        EXPECT_EQ(surface.OverlayActive(), c.overlay);
        EXPECT_EQ(surface.ColourSpace(), kColourYV12);
    }
}

TEST_F(DisplaySurfaceTest, OverlayFormatsAreTriedInOrder)
{
    dd::VirtualDeviceConfig config = OverlayConfig(1);
    // Only the overlay formats are disabled. Ordinary YV12 surfaces are still on offer, so ending
    // up with RGB32 shows that every overlay format is tried before the overlay is given up.
    config.overlayYV12 = false;
    config.overlayYUY2 = false;
    displays.Configure(config);
    const WindowHandle window = MakeWindow({0, 0, 200, 100});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 1), 0);
    EXPECT_TRUE(surface.OverlayActive());
    EXPECT_EQ(surface.ColourSpace(), kColourRgb32);
}

TEST_F(DisplaySurfaceTest, OverlayIsClampedToTheScreenAndHiddenWhenOffIt)
{
    displays.Configure(OverlayConfig(1));
    const WindowHandle window = MakeWindow({100, 100, 100 + 2 * kWidth, 100 + 2 * kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 1), 0);
    ASSERT_TRUE(surface.OverlayActive());

    ASSERT_EQ(ShowBars(surface), 0);
    // The state is a copy taken at this moment, so it has to be fetched again after each Show.
    dd::VirtualOverlayState overlay = displays.Overlay(Primary());
    EXPECT_TRUE(overlay.visible);
    EXPECT_EQ(overlay.dest, (Rect{100, 100, 100 + 2 * kWidth, 100 + 2 * kHeight}));
    ExpectBars(Primary(), overlay.dest, 3);

    // Half off the left edge: only the visible part, still the whole source.
    windows->MoveWindow(window, {-kWidth, 100});
    ASSERT_EQ(ShowBars(surface), 0);
    overlay = displays.Overlay(Primary());
    EXPECT_TRUE(overlay.visible);
    // The window now spans columns -64 to 63, which leaves 0 to 63 on the screen.
    EXPECT_EQ(overlay.dest, (Rect{0, 100, kWidth, 100 + 2 * kHeight}));
    // The whole source is squeezed into the visible part instead of being cropped, so the
    // horizontal stretch falls from 2 to 1 while the vertical one stays at 2.
    EXPECT_EQ(overlay.source, (Rect{0, 0, kWidth, kHeight}));

    // Fully off the left edge: hidden. The window's monitor is still the primary.
    windows->MoveWindow(window, {-3 * kWidth, 100});
    // Showing into a window that is off the screen counts as success, although the overlay is
    // hidden.
    ASSERT_EQ(ShowBars(surface), 0);
    EXPECT_FALSE(displays.Overlay(Primary()).visible);

    // Release hides it too.
    windows->MoveWindow(window, {10, 10});
    ASSERT_EQ(ShowBars(surface), 0);
    // The overlay has to be visible again first, or the check after Release would pass without
    // Release doing anything.
    EXPECT_TRUE(displays.Overlay(Primary()).visible);
    surface.Release();
    EXPECT_FALSE(displays.Overlay(Primary()).visible);
}

TEST_F(DisplaySurfaceTest, RegionZeroSelectsThePartOfThePictureInTheMainWindow)
{
    const Rect client{0, 0, 2 * kWidth, 2 * kHeight};
    const WindowHandle window = MakeWindow(client);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);

    const Rect quarter{0, 0, kWidth / 2, kHeight / 2};
    // SetDisplayRect answers 1 when it accepts a region and 0 when it ignores the call. This is
    // the reverse of Init and Show, where 0 is success.
    EXPECT_EQ(surface.SetDisplayRect(4, &quarter, 0, 1), 0);
    EXPECT_EQ(surface.SetDisplayRect(-1, &quarter, 0, 1), 0);
    ASSERT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), client, 3); // indexes outside 0 to 3 changed nothing

    // The last argument, which enables an extra window, is 0 here, and the rectangle still takes
    // effect: region 0 belongs to the main window and needs neither a window nor the flag.
    EXPECT_EQ(surface.SetDisplayRect(0, &quarter, 0, 0), 1);
    ASSERT_EQ(ShowBars(surface), 0);
    // The left four bars, each now a quarter of the client area wide.
    ExpectBars(Primary(), client, 3, quarter);
    // Guards the calls to back() below, which are undefined on an empty vector.
    ASSERT_FALSE(displays.Blits().empty());
    EXPECT_EQ(displays.Blits().back().source, quarter);
    EXPECT_EQ(displays.Blits().back().dest, client);

    EXPECT_EQ(surface.SetDisplayRect(0, nullptr, 0, 0), 1); // back to the whole picture
    ASSERT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), client, 3);
}

TEST_F(DisplaySurfaceTest, ExtraWindowsAreDrawnOnlyWhenEnabledAndAlive)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle main = MakeWindow(client);
    // The insets make the window rectangle larger than the client area, so the check below can
    // tell which of the two the picture was stretched onto.
    const FrameInsets frame{2, 10, 2, 2};
    const WindowHandle extra = windows->CreateWindow({300, 300, 300 + kWidth, 300 + kHeight}, frame);
    const WindowHandle disabled = windows->CreateWindow({500, 300, 500 + kWidth, 300 + kHeight});
    const WindowHandle gone = windows->CreateWindow({700, 300, 700 + kWidth, 300 + kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(main, kWidth, kHeight, 0), 0);

    const Rect rightHalf{kWidth / 2, 0, kWidth, kHeight};
    ASSERT_EQ(surface.SetDisplayRect(1, &rightHalf, extra, 1), 1);
    ASSERT_EQ(surface.SetDisplayRect(2, nullptr, disabled, 0), 1);
    ASSERT_EQ(surface.SetDisplayRect(3, nullptr, gone, 1), 1);
    // Destroyed only after it was registered, so Show meets a handle that was valid when
    // SetDisplayRect accepted it. Show must skip it and still return 0.
    windows->DestroyWindow(gone);

    ASSERT_EQ(ShowBars(surface), 0);
    Rect extraRect;
    ASSERT_TRUE(windows->GetWindowRect(extra, extraRect));
    ExpectBars(Primary(), extraRect, 3, rightHalf); // frame included
    // The middle of the window would show picture column 32, which is in the magenta bar, so black
    // here proves that nothing was drawn.
    EXPECT_TRUE(IsBlack(Primary(), 500 + kWidth / 2, 300 + kHeight / 2));
    EXPECT_TRUE(IsBlack(Primary(), 700 + kWidth / 2, 300 + kHeight / 2));
    ExpectBars(Primary(), client, 3);
    // Drawing an extra window points the clipper at that window, so it must be back on the main
    // one when Show returns.
    EXPECT_EQ(displays.PrimaryClipperWindow(), main);

    // The main window is drawn last, clipped to itself.
    const std::vector<dd::VirtualBlit> blits = displays.Blits();
    // Also keeps size() - 2 below from wrapping round, as size() is unsigned.
    ASSERT_GE(blits.size(), 2u);
    EXPECT_EQ(blits[blits.size() - 2].clipWindow, extra);
    EXPECT_EQ(blits.back().clipWindow, main);
}

TEST_F(DisplaySurfaceTest, NoExtraWindowsInOverlayMode)
{
    displays.Configure(OverlayConfig(1));
    const WindowHandle main = MakeWindow({0, 0, kWidth, kHeight});
    const WindowHandle extra = windows->CreateWindow({300, 300, 300 + kWidth, 300 + kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(main, kWidth, kHeight, 1), 0);
    // The region is accepted even in overlay mode; it just has no effect when the picture is
    // shown.
    ASSERT_EQ(surface.SetDisplayRect(1, nullptr, extra, 1), 1);
    ASSERT_EQ(ShowBars(surface), 0);
    for (const dd::VirtualBlit &blit : displays.Blits())
        EXPECT_TRUE(blit.overlay);
    EXPECT_TRUE(IsBlack(Primary(), 300 + kWidth / 2, 300 + kHeight / 2));
}

TEST_F(DisplaySurfaceTest, LostSurfacesAreRestored)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle window = MakeWindow(client);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);

    displays.LoseSurfaces();
    // The picture that discovers the loss is dropped rather than retried, so the caller sees one
    // -3 and the next Show draws normally.
    EXPECT_EQ(ShowBars(surface), -3); // the lock finds the surface lost and restores it
    EXPECT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), client, 3);

    // Refresh finds them lost at the blit and restores them too.
    displays.LoseSurfaces();
    EXPECT_EQ(surface.Refresh(), 0);
    EXPECT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), client, 3);
}

TEST_F(DisplaySurfaceTest, ABusySurfaceSkipsThePicture)
{
    const WindowHandle window = MakeWindow({0, 0, kWidth, kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    displays.FailLocks(1);
    // Counted after Init, so that any blits made while setting up do not disturb the comparison.
    const size_t blits = displays.Blits().size();
    EXPECT_EQ(ShowBars(surface), -3);
    EXPECT_EQ(displays.Blits().size(), blits);
    EXPECT_EQ(surface.FailedShows(), 1);
    EXPECT_EQ(ShowBars(surface), 0);
    // One success clears the counter, so only an unbroken run of failures leads to a
    // re-initialisation.
    EXPECT_EQ(surface.FailedShows(), 0);
}

TEST_F(DisplaySurfaceTest, After101FailedPresentsThe102ndRecreatesEverything)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle window = MakeWindow(client);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    const int devices = displays.DevicesCreated();

    // Exactly as many failing locks as the loop uses up, so the lock in the call after it
    // succeeds.
    displays.FailLocks(101);
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(ShowBars(surface), -3) << i;
    EXPECT_EQ(surface.FailedShows(), 101);
    // The limit is "more than 100": the 101st call still saw a count of 100 and did not re-create
    // anything.
    EXPECT_EQ(displays.DevicesCreated(), devices);

    // The 102nd re-creates the device before it draws.
    EXPECT_EQ(ShowBars(surface), 0);
    EXPECT_EQ(displays.DevicesCreated(), devices + 1);
    EXPECT_EQ(surface.FailedShows(), 0);
    ExpectBars(Primary(), client, 3);
}

TEST_F(DisplaySurfaceTest, AFailedRestoreIsRepairedByTheReinitialisation)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle window = MakeWindow(client);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    displays.LoseSurfaces();
    displays.FailRestores(1);
    EXPECT_EQ(ShowBars(surface), -3); // the primary cannot be restored and is released
    // Starts at 1 because the -3 above was already the first failure. With these 100 the count
    // reaches 101, and the next call re-initialises.
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(ShowBars(surface), -1) << i;
    EXPECT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), client, 3);
}

TEST_F(DisplaySurfaceTest, AWindowMovedToAnotherMonitorGetsThatMonitorsDevice)
{
    platform::MonitorInfo second;
    // Placed to the right of column 1920, so its screen coordinates differ from its own pixel
    // coordinates by 1920.
    second.area = {1920, 0, 1920 + 800, 600};
    second.workArea = second.area;
    second.name = "VIRTUAL-1";
    const MonitorHandle secondMonitor = windows->AddMonitor(second);
    // A different format from the primary monitor's makes the change of device visible in
    // ColourSpace as well as in the device count.
    displays.Configure(secondMonitor, RgbOnly(dd::VirtualDeviceConfig::Rgb565Format()));

    const WindowHandle window = MakeWindow({10, 10, 10 + kWidth, 10 + kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    EXPECT_EQ(displays.LastDeviceMonitor(), Primary());
    ASSERT_EQ(ShowBars(surface), 0);
    const int devices = displays.DevicesCreated();

    windows->MoveWindow(window, {1920 + 100, 200});
    // The move alone does nothing to the surface; Show notices the new monitor, changes device and
    // still presents this same picture.
    ASSERT_EQ(ShowBars(surface), 0);
    EXPECT_EQ(displays.DevicesCreated(), devices + 1);
    EXPECT_EQ(displays.LastDeviceMonitor(), secondMonitor);
    EXPECT_EQ(surface.ColourSpace(), kColourRgb565);
    // Drawn in the second monitor's own coordinates.
    ExpectBars(secondMonitor, {100, 200, 100 + kWidth, 200 + kHeight}, 9);

    ASSERT_EQ(ShowBars(surface), 0); // the same monitor: no new device
    EXPECT_EQ(displays.DevicesCreated(), devices + 1);
}

TEST_F(DisplaySurfaceTest, WithoutAForegroundWindowItWaitsAndThenComesAlive)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle window = windows->CreateWindow(client);
    DisplaySurface surface;
    // Having no foreground window is not a failure: Init returns 0 and keeps the window, but puts
    // off creating the device.
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    EXPECT_EQ(displays.DevicesCreated(), 0);
    EXPECT_EQ(surface.Refresh(), -1);

    EXPECT_EQ(ShowBars(surface), -1); // re-initialised, but still no foreground window
    EXPECT_EQ(displays.DevicesCreated(), 0);
    windows->FocusWindow(window);
    // The very next Show creates the device, without the 101 failures that a failed creation has
    // to wait for.
    EXPECT_EQ(ShowBars(surface), 0);
    EXPECT_EQ(displays.DevicesCreated(), 1);
    ExpectBars(Primary(), client, 3);
}

TEST_F(DisplaySurfaceTest, ADeviceThatCannotBeCreatedIsTriedAgainByShow)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle window = MakeWindow(client);
    displays.FailCreateDevices(1);
    DisplaySurface surface;
    EXPECT_EQ(surface.Init(window, kWidth, kHeight, 0), -1);
    // The window stays stored; the failed device left `monitor` set, so only the
    // re-initialisation after 100 failed presents tries again.
    for (int i = 0; i <= 100; ++i)
        ASSERT_EQ(ShowBars(surface), -1) << i;
    EXPECT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), client, 3);
}

TEST_F(DisplaySurfaceTest, ResizeRefreshAndSetWindow)
{
    const Rect client{0, 0, 2 * kWidth, 2 * kHeight};
    const WindowHandle window = MakeWindow(client);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    const int surfaces = displays.SurfacesCreated();
    EXPECT_EQ(surface.Resize(kWidth, kHeight), 0);
    // Resizing to the current size must leave the existing surfaces alone.
    EXPECT_EQ(displays.SurfacesCreated(), surfaces);

    ASSERT_EQ(ShowBars(surface), 0);
    // Blanks the screen so that the bars found below can only come from Refresh, which draws the
    // stored picture again without new data.
    displays.FillScreen(Primary(), {});
    EXPECT_EQ(surface.Refresh(), 0);
    ExpectBars(Primary(), client, 3);
    EXPECT_EQ(displays.Blits().back().flags, dd::kBltWait);

    // A second window takes over: the clipper follows it.
    const Rect other{400, 0, 400 + kWidth, kHeight};
    const WindowHandle second = MakeWindow(other);
    EXPECT_EQ(surface.SetWindow(second), 0);
    EXPECT_EQ(displays.PrimaryClipperWindow(), second);
    ASSERT_EQ(ShowBars(surface), 0);
    ExpectBars(Primary(), other, 3);

    // A new size re-creates every object and clears the new picture.
    ColourBars wide(2 * kWidth, kHeight);
    ASSERT_EQ(surface.Resize(2 * kWidth, kHeight), 0);
    EXPECT_GT(displays.SurfacesCreated(), surfaces);
    ASSERT_EQ(surface.Refresh(), 0);
    // This point falls in the first, white bar, so it would be white if the old picture or its
    // contents had survived the resize.
    EXPECT_TRUE(IsBlack(Primary(), other.left + 4, other.top + 4));
    ASSERT_EQ(surface.Show(wide.yPlane.data(), wide.uPlane.data(), wide.vPlane.data(),
                           wide.yStride, 12345),
              0); // the U/V stride argument is not used
    displays.FillScreen(Primary(), {});
    ASSERT_EQ(surface.Refresh(), 0);
    EXPECT_EQ(displays.Blits().back().source, (Rect{0, 0, 2 * kWidth, kHeight}));
}

TEST_F(DisplaySurfaceTest, ReleaseForgetsEverything)
{
    const WindowHandle window = MakeWindow({0, 0, kWidth, kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    EXPECT_GT(displays.SurfacesAlive(), 0);
    surface.Release();
    EXPECT_EQ(displays.SurfacesAlive(), 0);
    EXPECT_EQ(ShowBars(surface), -1);
    EXPECT_EQ(surface.Refresh(), -1);
    EXPECT_EQ(surface.ColourSpace(), kColourNone);
}

TEST_F(DisplaySurfaceTest, ABadPictureIsNotPresented)
{
    const WindowHandle window = MakeWindow({0, 0, kWidth, kHeight});
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    // Empties the log so that the check below sees only blits caused by the two bad pictures.
    displays.ClearBlits();
    EXPECT_EQ(surface.Show(nullptr, bars.uPlane.data(), bars.vPlane.data(), bars.yStride, 0), -1);
    // A Y stride of 8 is shorter than the 64 pixel line, so reading by it would make the lines
    // overlap; Show refuses the picture.
    EXPECT_EQ(surface.Show(bars.yPlane.data(), bars.uPlane.data(), bars.vPlane.data(), 8, 0), -1);
    EXPECT_TRUE(displays.Blits().empty());
    // Refused pictures count as failed presents too, just like failed locks.
    EXPECT_EQ(surface.FailedShows(), 2);
    EXPECT_EQ(ShowBars(surface), 0); // and the surface was left unlocked
}

TEST_F(DisplaySurfaceTest, PresentingFromSeveralThreadsIsSerialised)
{
    const Rect client{0, 0, kWidth, kHeight};
    const WindowHandle window = MakeWindow(client);
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, kWidth, kHeight, 0), 0);
    std::atomic<bool> stop{false};
    // Plays the part of the host application, changing the region, the window and the screen while
    // the test thread presents. Every Show below must still succeed, whichever call it falls
    // between.
    std::thread host([&] {
        const Rect half{0, 0, kWidth / 2, kHeight};
        while (!stop.load()) {
            surface.Refresh();
            surface.SetDisplayRect(0, &half, 0, 0);
            surface.SetDisplayRect(0, nullptr, 0, 0);
            surface.SetWindow(window);
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(ShowBars(surface), 0);
    surface.Resize(kWidth * 2, kHeight);
    // Returns to the size bars was made for; its 80 byte stride is too short for a 128 pixel line.
    // Both resizes run while the other thread is still using the surface.
    surface.Resize(kWidth, kHeight);
    // Must come before join(), as the loop in the other thread ends only when it sees the flag.
    stop = true;
    host.join();
    EXPECT_EQ(ShowBars(surface), 0);
}

} // namespace
} // namespace qelvano::display
