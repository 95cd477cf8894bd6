// The display when memory runs out. The test binary links
// tests/support/failing_allocation.cpp, so that allocations fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "display/display_surface.h"
#include "display/picture_converter.h"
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
    // Padded planes, as decoders give them.
    testing::ColourBars bars{64, 32};
    const platform::WindowHandle window = windows->CreateWindow({0, 0, 64, 32});
};

// The conversion into the locked surface takes no memory of its own: with every
// allocation failing it converts padded planes into every format as with memory.
TEST_F(ShowAllocation, TheConversionNeedsNoMemory)
{
    const PictureConverter converter;
    for (const int32_t colourSpace : {kColourRgb32, kColourRgb24, kColourRgb565, kColourRgb555,
                                      kColourYUY2, kColourYV12}) {
        const int32_t pitch = bars.width * 4 + 12;
        std::vector<uint8_t> want(size_t(pitch) * size_t(bars.height) * 2);
        std::vector<uint8_t> got(want.size());
        auto convert = [&](std::vector<uint8_t> &dest) {
            return converter.Convert(bars.yPlane.data(), bars.uPlane.data(), bars.vPlane.data(),
                                     bars.yStride, bars.uvStride, bars.width, bars.height,
                                     dest.data(), pitch, colourSpace);
        };
        ASSERT_EQ(convert(want), 0);
        qelvano::testing::FailAllAllocations(true);
        const int result = convert(got);
        qelvano::testing::FailAllAllocations(false);
        EXPECT_EQ(result, 0) << colourSpace;
        EXPECT_EQ(got, want) << colourSpace;
    }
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
