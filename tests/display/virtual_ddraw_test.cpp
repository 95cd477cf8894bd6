// The virtual display device on its own: devices per monitor, surface formats, lock, blit
// with stretching and clipping, faults.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/testing.h"
#include "platform/virtual/ddraw.h"

namespace qelvano::platform::ddraw {
namespace {

// Exercises the simulated display system through its device, surface and clipper calls, judging it
// by result codes and by pixels read back from the virtual screen. The tests share a path: make a
// device, create a primary and an offscreen surface, write the offscreen one between Lock and
// Unlock, Blt it to the primary, then look at PixelAt. The fixture's helpers cover the first steps
// and its window service supplies the monitors and windows. Configuration and injected faults are
// set on the display system itself, so they must come before the call they are meant to affect.
class VirtualDdrawTest : public ::testing::Test {
protected:
    VirtualDdrawTest() : displays(*windows) {}

    // A null guid asks for the default device. The check is an EXPECT because a function that
    // returns a value cannot use ASSERT, so a failure is recorded and the caller still carries on
    // with the pointer.
    std::shared_ptr<Device> MakeDevice(const Guid *guid = nullptr)
    {
        std::shared_ptr<Device> device;
        EXPECT_EQ(displays.CreateDevice(guid, device), kOk);
        return device;
    }

    static SurfaceDesc Offscreen(uint32_t width, uint32_t height, const PixelFormat *format)
    {
        SurfaceDesc desc;
        // The flags say which fields of the description count. Without a format the pixel format
        // bit stays clear, and the surface is expected to take the primary's format.
        desc.flags = kDescCaps | kDescWidth | kDescHeight | (format ? kDescPixelFormat : 0);
        desc.width = width;
        desc.height = height;
        desc.caps = kSurfaceOffscreenPlain;
        if (format)
            desc.pixelFormat = *format;
        return desc;
    }

    // Fills an RGB surface with one colour.
    static void Paint(Surface &surface, Rgb colour)
    {
        SurfaceDesc locked;
        // A failed ASSERT here leaves only Paint; the calling test goes on.
        ASSERT_EQ(surface.Lock(nullptr, locked, kLockWait), kOk);
        // The view points straight into the locked memory, so it may be used only until Unlock.
        // Rows are found through the pitch, which can exceed width times pixel size.
        const PixelView view{locked.memory, locked.pitch, int32_t(locked.width),
                             int32_t(locked.height), locked.pixelFormat};
        for (int32_t y = 0; y < view.height; ++y)
            for (int32_t x = 0; x < view.width; ++x)
                WritePixel(view, x, y, colour);
        ASSERT_EQ(surface.Unlock(), kOk);
    }

    static std::shared_ptr<Surface> Primary(Device &device)
    {
        // A primary is described by its caps alone, with no width, height or format flagged.
        SurfaceDesc desc;
        desc.flags = kDescCaps;
        desc.caps = kSurfacePrimary;
        std::shared_ptr<Surface> surface;
        EXPECT_EQ(device.CreateSurface(desc, surface), kOk);
        return surface;
    }

    // Must stay declared before displays: members are built in this order, and displays is
    // constructed from *windows. Destruction runs the other way, so the display system goes first.
    platform::testing::ScopedVirtualWindows windows;
    VirtualDisplaySystem displays;
};

TEST_F(VirtualDdrawTest, OneDevicePerMonitorAfterTheDefaultOne)
{
    MonitorInfo second;
    second.area = {1920, 0, 2560, 480};
    second.name = "VIRTUAL-1";
    // Added before the first enumeration, so that the flag alone explains the difference between
    // the two lists below.
    const MonitorHandle secondMonitor = windows->AddMonitor(second);

    std::vector<DeviceInfo> devices;
    // Without flags only the default device is listed, although two monitors exist by now.
    // Returning true asks for the next device.
    displays.Enumerate([&](const DeviceInfo &d) { devices.push_back(d); return true; }, 0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_FALSE(devices[0].hasGuid);

    // The callback appends, so the first list has to be emptied before the second count.
    devices.clear();
    displays.Enumerate([&](const DeviceInfo &d) { devices.push_back(d); return true; },
                       kEnumAttachedSecondaryDevices);
    // The default device comes first and then one per monitor: 1 + 2 = 3, which puts the added
    // monitor at index 2.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2].monitor, secondMonitor);
    EXPECT_EQ(devices[2].name, "VIRTUAL-1");
    EXPECT_NE(devices[1].guid, devices[2].guid);

    // The returned device is dropped at once; the next check asks only which monitor it was
    // created for.
    MakeDevice(&devices[2].guid);
    EXPECT_EQ(displays.LastDeviceMonitor(), secondMonitor);
    // A guid that was not enumerated must be refused, and the output pointer must stay empty.
    Guid unknown;
    unknown.bytes[0] = 0x42;
    std::shared_ptr<Device> none;
    EXPECT_EQ(displays.CreateDevice(&unknown, none), kInvalidParams);
    EXPECT_FALSE(none);
}

TEST_F(VirtualDdrawTest, SurfaceFormatsFollowTheConfiguration)
{
    VirtualDeviceConfig config;
    config.offscreenYUY2 = false;
    config.primaryFormat = VirtualDeviceConfig::Rgb565Format();
    // Applied before the device is made, so that the device and its surfaces are created under
    // these settings.
    displays.Configure(config);
    std::shared_ptr<Device> device = MakeDevice();
    const PixelFormat yv12{kPixelFourcc, kFourccYV12, 0, 0, 0, 0, 0};
    const PixelFormat yuy2{kPixelFourcc, kFourccYUY2, 0, 0, 0, 0, 0};
    // Red in the lowest byte and blue in the third, the reverse of the 0xFF0000, 0xFF00, 0xFF
    // order; the table expects this layout to be refused.
    const PixelFormat odd{kPixelRgb, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0};
    struct Case {
        const char *name;
        SurfaceDesc desc;
        Result result;
    };
    SurfaceDesc overlay = Offscreen(64, 32, &yv12);
    overlay.caps = kSurfaceOverlay | kSurfaceVideoMemory;
    // The width and height fields still hold 64 and 32, but with only the caps flagged they must
    // not be used.
    SurfaceDesc noSize = Offscreen(64, 32, nullptr);
    noSize.flags = kDescCaps;
    const Case cases[] = {
        {"YV12", Offscreen(64, 32, &yv12), kOk},
        {"YUY2 not offered", Offscreen(64, 32, &yuy2), kInvalidPixelFormat},
        {"BGR masks", Offscreen(64, 32, &odd), kInvalidPixelFormat},
        {"primary's format", Offscreen(64, 32, nullptr), kOk},
        {"overlay without hardware", overlay, kNoOverlayHardware},
        {"no size", noSize, kInvalidParams},
        {"zero width", Offscreen(0, 32, nullptr), kInvalidParams},
    };
    for (const Case &c : cases) {
        std::shared_ptr<Surface> surface;
        EXPECT_EQ(device->CreateSurface(c.desc, surface), c.result) << c.name;
        // A surface must come back exactly when the result is kOk, so a failing call may not leave
        // a half-made one behind.
        EXPECT_EQ(bool(surface), c.result == kOk) << c.name;
    }

    std::shared_ptr<Surface> rgb;
    ASSERT_EQ(device->CreateSurface(Offscreen(63, 17, nullptr), rgb), kOk);
    SurfaceDesc locked;
    ASSERT_EQ(rgb->Lock(nullptr, locked, kLockWait), kOk);
    EXPECT_EQ(locked.pixelFormat, VirtualDeviceConfig::Rgb565Format());
    EXPECT_EQ(locked.width, 63u);
    // An odd width of 63 pixels at 2 bytes needs 126 bytes; the device may pad the row further.
    EXPECT_GE(locked.pitch, 63 * 2);
    EXPECT_EQ(rgb->Lock(nullptr, locked, kLockDoNotWait), kWasStillDrawing); // already locked
    EXPECT_EQ(rgb->Unlock(), kOk);
    // The refused second Lock must not count, so one Unlock releases the surface and another finds
    // nothing locked.
    EXPECT_EQ(rgb->Unlock(), kNotLocked);

    // The argument is how many creations fail: the first call below uses the fault up and the
    // second succeeds.
    displays.FailCreateSurfaces(1);
    std::shared_ptr<Surface> failed;
    EXPECT_EQ(device->CreateSurface(Offscreen(8, 8, nullptr), failed), kOutOfVideoMemory);
    EXPECT_EQ(device->CreateSurface(Offscreen(8, 8, nullptr), failed), kOk);
}

TEST_F(VirtualDdrawTest, BlitStretchesAndClipsToTheClipperWindow)
{
    std::shared_ptr<Device> device = MakeDevice();
    std::shared_ptr<Surface> primary = Primary(*device);
    std::shared_ptr<Surface> source;
    ASSERT_EQ(device->CreateSurface(Offscreen(2, 2, nullptr), source), kOk);
    SurfaceDesc locked;
    ASSERT_EQ(source->Lock(nullptr, locked, kLockWait), kOk);
    // Four different colours, one per pixel, so that a flipped or swapped axis shows up in the
    // samples below.
    const PixelView view{locked.memory, locked.pitch, 2, 2, locked.pixelFormat};
    WritePixel(view, 0, 0, {255, 0, 0});
    WritePixel(view, 1, 0, {0, 255, 0});
    WritePixel(view, 0, 1, {0, 0, 255});
    WritePixel(view, 1, 1, {255, 255, 255});
    ASSERT_EQ(source->Unlock(), kOk);

    // Without a clipper: the whole destination, each source pixel a 4 x 4 block.
    const Rect dest{10, 10, 18, 18};
    // Right and bottom edges are exclusive, so this is 8 x 8 pixels at a scale of 4. Column 13
    // maps to source column (13 - 10) / 4 = 0 and column 14 to 1, while pixel (18, 18) stays
    // untouched.
    ASSERT_EQ(primary->Blt(&dest, source.get(), nullptr, kBltDoNotWait), kOk);
    const MonitorHandle monitor = windows->Monitors().front();
    EXPECT_EQ(displays.PixelAt(monitor, 10, 10), (Rgb{255, 0, 0}));
    EXPECT_EQ(displays.PixelAt(monitor, 13, 13), (Rgb{255, 0, 0}));
    EXPECT_EQ(displays.PixelAt(monitor, 14, 10), (Rgb{0, 255, 0}));
    EXPECT_EQ(displays.PixelAt(monitor, 10, 17), (Rgb{0, 0, 255}));
    EXPECT_EQ(displays.PixelAt(monitor, 17, 17), (Rgb{255, 255, 255}));
    EXPECT_EQ(displays.PixelAt(monitor, 18, 18), (Rgb{}));

    // Clipped to a window that covers the left half only.
    displays.FillScreen(monitor, {});
    // The window ends at x = 14, so of the destination's columns 10 to 17 only 10 to 13 may be
    // drawn.
    const WindowHandle window = windows->CreateWindow({0, 0, 14, 100});
    std::shared_ptr<Clipper> clipper;
    ASSERT_EQ(device->CreateClipper(0, clipper), kOk);
    ASSERT_EQ(clipper->SetWindow(0, window), kOk);
    ASSERT_EQ(primary->SetClipper(clipper), kOk);
    ASSERT_EQ(primary->Blt(&dest, source.get(), nullptr, kBltDoNotWait), kOk);
    // Red at column 13 shows that clipping cuts the stretched picture. Squeezing the picture into
    // the visible four columns would put green there.
    EXPECT_EQ(displays.PixelAt(monitor, 13, 10), (Rgb{255, 0, 0}));
    EXPECT_EQ(displays.PixelAt(monitor, 14, 10), (Rgb{}));

    // A source rectangle outside the surface is refused, not read.
    const Rect outside{0, 0, 3, 2};
    // The right edge of 3 lies beyond the source's width of 2.
    EXPECT_EQ(primary->Blt(&dest, source.get(), &outside, kBltDoNotWait), kInvalidParams);
    const Rect negative{-1, 0, 1, 1};
    EXPECT_EQ(primary->Blt(&dest, source.get(), &negative, kBltDoNotWait), kInvalidParams);
}

// The screen shows each blit's picture as it was when blitted: rewriting, blitting over
// or destroying the source afterwards changes nothing of what was drawn, and pixels
// that a later blit leaves uncovered stay as the earlier one drew them.
TEST_F(VirtualDdrawTest, ScreenKeepsEachBlitAsItsSourceWasThen)
{
    std::shared_ptr<Device> device = MakeDevice();
    std::shared_ptr<Surface> primary = Primary(*device);
    const MonitorHandle monitor = windows->Monitors().front();
    // Makes a 4 x 4 surface already filled with one colour. The blits below double it to 8 x 8, or
    // stretch it to 16 x 8 for both.
    const auto make = [&](Rgb colour) {
        std::shared_ptr<Surface> s;
        EXPECT_EQ(device->CreateSurface(Offscreen(4, 4, nullptr), s), kOk);
        Paint(*s, colour);
        return s;
    };
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    std::shared_ptr<Surface> a = make(red);
    std::shared_ptr<Surface> b = make(green);

    const Rect left{0, 0, 8, 8}, both{0, 0, 16, 8}, right{8, 0, 16, 8};
    ASSERT_EQ(primary->Blt(&both, a.get(), nullptr, 0), kOk);
    Paint(*a, blue); // after its blit: not on the screen
    EXPECT_EQ(displays.PixelAt(monitor, 12, 4), red);
    // These four blits run with no pixel read between them, so order alone decides the outcome:
    // the last leaves blue on the left, and the one before it leaves green on the right.
    ASSERT_EQ(primary->Blt(&left, a.get(), nullptr, 0), kOk);
    ASSERT_EQ(primary->Blt(&right, b.get(), nullptr, 0), kOk);
    ASSERT_EQ(primary->Blt(&both, b.get(), nullptr, 0), kOk); // covers both
    ASSERT_EQ(primary->Blt(&left, a.get(), nullptr, 0), kOk);
    b.reset(); // destroyed with its last blit not yet read
    Paint(*a, red);
    EXPECT_EQ(displays.PixelAt(monitor, 4, 4), blue);
    EXPECT_EQ(displays.PixelAt(monitor, 12, 4), green);
    // Column 16 is the first one outside both, so it keeps the screen's initial colour.
    EXPECT_EQ(displays.PixelAt(monitor, 16, 4), Rgb{});

    // Painted over: blits before the fill are gone with it.
    ASSERT_EQ(primary->Blt(&left, a.get(), nullptr, 0), kOk);
    displays.FillScreen(monitor, green);
    // Repainting the source after the fill must not bring its earlier blit back. It also makes the
    // surface blue for the step that follows.
    Paint(*a, blue);
    EXPECT_EQ(displays.PixelAt(monitor, 4, 4), green);

    // Replaced by a new surface made into the same pointer, its blit not yet drawn.
    ASSERT_EQ(primary->Blt(&left, a.get(), nullptr, 0), kOk);
    // Storing the new surface in the same pointer drops the test's reference to the old one, whose
    // blue must still reach the screen.
    ASSERT_EQ(device->CreateSurface(Offscreen(4, 4, nullptr), a), kOk);
    EXPECT_EQ(displays.PixelAt(monitor, 4, 4), blue);
}

// Ports blit from their own threads at once, each onto its own part of the screen.
TEST_F(VirtualDdrawTest, BlitsFromManyThreadsEachLandWhereTheyWent)
{
    std::shared_ptr<Device> device = MakeDevice();
    const MonitorHandle monitor = windows->Monitors().front();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own primary and source and shares only the device, so the
            // surfaces are released when the thread ends.
            std::shared_ptr<Surface> primary = Primary(*device);
            std::shared_ptr<Surface> source;
            ASSERT_EQ(device->CreateSurface(Offscreen(4, 4, nullptr), source), kOk);
            // Thread t owns columns t * 8 to t * 8 + 7, so the strips never overlap and the
            // outcome does not depend on timing.
            const Rect dest{t * 8, 0, t * 8 + 8, 8};
            for (int i = 0; i < 200; ++i) {
                // Red names the thread, at most 7 * 30 = 210, and green counts the rounds, so the
                // last picture of each thread has green 199.
                Paint(*source, {uint8_t(t * 30), uint8_t(i), 0});
                ASSERT_EQ(primary->Blt(&dest, source.get(), nullptr, 0), kOk);
            }
        });
    // Joined before reading: only then is each thread's last blit certain to have been made.
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(displays.PixelAt(monitor, t * 8 + 3, 3), (Rgb{uint8_t(t * 30), 199, 0})) << t;
    EXPECT_EQ(displays.SurfacesAlive(), 0);
}

TEST_F(VirtualDdrawTest, FaultsOnDemand)
{
    std::shared_ptr<Device> device = MakeDevice();
    std::shared_ptr<Surface> primary = Primary(*device);
    std::shared_ptr<Surface> surface;
    ASSERT_EQ(device->CreateSurface(Offscreen(8, 8, nullptr), surface), kOk);
    SurfaceDesc locked;

    // Busy locks fail only those that do not wait.
    displays.FailLocks(1);
    // A waiting lock succeeds and leaves the pending fault in place; the next lock that does not
    // wait takes it, and the one after that succeeds.
    ASSERT_EQ(surface->Lock(nullptr, locked, kLockWait), kOk);
    surface->Unlock();
    EXPECT_EQ(surface->Lock(nullptr, locked, kLockDoNotWait), kWasStillDrawing);
    ASSERT_EQ(surface->Lock(nullptr, locked, kLockDoNotWait), kOk);
    surface->Unlock();

    // Takes the primary as well as the offscreen surface, which is why both are restored before a
    // blit works again.
    displays.LoseSurfaces();
    EXPECT_TRUE(surface->IsLost());
    EXPECT_EQ(surface->Lock(nullptr, locked, kLockDoNotWait), kSurfaceLost);
    EXPECT_EQ(primary->Blt(nullptr, surface.get(), nullptr, 0), kSurfaceLost);
    displays.FailRestores(1);
    // Only the fact of failure is checked, not its code. The failed attempt uses up the fault, so
    // the same call then succeeds.
    EXPECT_NE(surface->Restore(), kOk);
    EXPECT_EQ(surface->Restore(), kOk);
    EXPECT_EQ(primary->Restore(), kOk);
    // Null rectangles stand for the whole destination and the whole source.
    EXPECT_EQ(primary->Blt(nullptr, surface.get(), nullptr, 0), kOk);

    // One creation fails and the next goes through with the same pointer, so a caller can simply
    // try again.
    displays.FailCreateDevices(1);
    std::shared_ptr<Device> none;
    EXPECT_EQ(displays.CreateDevice(nullptr, none), kNoDirectDrawHardware);
    EXPECT_EQ(displays.CreateDevice(nullptr, none), kOk);
}

} // namespace
} // namespace qelvano::platform::ddraw
