// The choice of the display system, following the window service, and the test override.
#include "platform/ddraw.h"

#include <atomic>

#include "platform/no_destructor.h"
#include "platform/virtual/ddraw.h"
#include "platform/x11/ddraw.h"

namespace qelvano::platform::ddraw {

namespace {

std::atomic<DisplaySystem *> overridden{nullptr};

DisplaySystem &Chosen()
{
    // A function-local static is initialised once even when threads race here, so the first call
    // fixes the choice for the whole process.
    static DisplaySystem *const chosen = []() -> DisplaySystem * {
        if (ActiveVideoBackend() == VideoBackend::x11)
            if (DisplaySystem *x11 = SharedX11DisplaySystem())
                return x11;
        // Reached for the virtual backend and also for x11 when its shared display system comes
        // back null, so Chosen() has an object to return either way.
        static NoDestructor<VirtualDisplaySystem> virtualDisplays;
        return virtualDisplays.Get();
    }();
    return *chosen;
}

} // namespace

DisplaySystem &Displays()
{
    // Tested before Chosen(), so an override installed early keeps the real choice from being
    // made.
    if (DisplaySystem *system = overridden.load(std::memory_order_acquire))
        return *system;
    return Chosen();
}

namespace testing {

DisplaySystemOverride::DisplaySystemOverride(DisplaySystem &system)
    : previous_(overridden.exchange(&system, std::memory_order_acq_rel))
{
}

DisplaySystemOverride::~DisplaySystemOverride()
{
    overridden.store(previous_, std::memory_order_release);
}

} // namespace testing

} // namespace qelvano::platform::ddraw
