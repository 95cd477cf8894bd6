// Show when the colour conversion cannot get its working memory: the picture is not
// presented, the surface is left unlocked and the next picture is shown. The test binary
// links tests/support/failing_allocation.cpp, so that allocations fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "display/display_surface.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "tests/display/colour_bars.h"
#include "tests/support/failing_allocation.h"


namespace qelvano::display {
namespace {

namespace dd = platform::ddraw;

// A 64 x 32 window on the virtual display, and colour bars to show in it.
class ShowAllocation : public ::testing::Test {
protected:
    ShowAllocation() { windows->FocusWindow(window); }

    int Show(DisplaySurface &surface)
    {
        return surface.Show(bars.yPlane.data(), bars.uPlane.data(), bars.vPlane.data(), bars.yStride,
                            bars.uvStride);
    }

    platform::testing::ScopedVirtualWindows windows;
    dd::VirtualDisplaySystem displays{*windows};
    dd::testing::DisplaySystemOverride displayOverride{displays};
    // Padded planes: the conversion packs them into working memory of its own.
    testing::ColourBars bars{64, 32};
    const platform::WindowHandle window = windows->CreateWindow({0, 0, 64, 32});
};

TEST_F(ShowAllocation, AConversionThatCannotAllocateSkipsThePicture)
{
    DisplaySurface surface;
    ASSERT_EQ(surface.Init(window, 64, 32, 0), 0);
    displays.ClearBlits();

    qelvano::testing::FailAllAllocations(true);
    const int failed = Show(surface);
    qelvano::testing::FailAllAllocations(false);
    EXPECT_EQ(failed, -1);
    EXPECT_TRUE(displays.Blits().empty());
    EXPECT_EQ(surface.FailedShows(), 1);

    // The surface was unlocked: the next picture is converted and presented.
    EXPECT_EQ(Show(surface), 0);
    EXPECT_EQ(displays.Blits().size(), 1u);
}

// A picture surface whose blit is not drawn yet is released while no memory can be had
// (the stretch needs some): the release does not throw out of the surface's destructor,
// and the next surface's pictures are drawn.
TEST_F(ShowAllocation, ReleasingAnUndrawnPictureWithoutMemory)
{
    {
        DisplaySurface surface;
        ASSERT_EQ(surface.Init(window, 64, 32, 0), 0);
        ASSERT_EQ(Show(surface), 0);
        qelvano::testing::FailAllAllocations(true);
        surface.Release(); // an allocation that throws out of here ends the process
        qelvano::testing::FailAllAllocations(false);
    }
    DisplaySurface again;
    ASSERT_EQ(again.Init(window, 64, 32, 0), 0);
    EXPECT_EQ(Show(again), 0);
}

} // namespace
} // namespace qelvano::display
