// The choice of the window service, once per process, and the test override.
#include "platform/window.h"

#include <atomic>

#include "platform/no_destructor.h"
#include "platform/testing.h"
#include "platform/virtual/window.h"
#include "platform/x11/window.h"

namespace qelvano::platform {

namespace {

struct Chosen {
    WindowService *service;
    VideoBackend backend;
};

Chosen Choose()
{
    VideoBackend backend = RequestedVideoBackend();
    if (backend == VideoBackend::automatic)
        backend = x11::DisplayAvailable() ? VideoBackend::x11 : VideoBackend::virtual_;
    if (backend == VideoBackend::x11)
        return {&x11::Windows(), backend};
    // Built only when this backend is chosen, and never destroyed.
    static NoDestructor<VirtualWindowService> virtualWindows;
    return {virtualWindows.Get(), backend};
}

const Chosen &ChosenService()
{
    // The language runs this initialisation once even when threads race here, so the backend stays
    // fixed for the rest of the process.
    static const Chosen chosen = Choose();
    return chosen;
}

std::atomic<WindowService *> overridden{nullptr};

} // namespace

WindowService &Windows()
{
    // Looked at on each call and before ChosenService(), so an override in place from the start
    // keeps the display from being probed.
    if (WindowService *service = overridden.load(std::memory_order_acquire))
        return *service;
    return *ChosenService().service;
}

VideoBackend ActiveVideoBackend()
{
    WindowService *service = overridden.load(std::memory_order_acquire);
    if (!service)
        return ChosenService().backend;
    // An override is judged by identity: any service other than the X11 one counts as virtual.
    return service == &x11::Windows() ? VideoBackend::x11 : VideoBackend::virtual_;
}

namespace testing {

// Remembers the service it replaces, so overrides nest, provided they are destroyed in reverse
// order. The service passed in must outlive its override.
WindowServiceOverride::WindowServiceOverride(WindowService &service)
    : previous_(overridden.exchange(&service, std::memory_order_acq_rel))
{
}

WindowServiceOverride::~WindowServiceOverride()
{
    overridden.store(previous_, std::memory_order_release);
}

} // namespace testing

} // namespace qelvano::platform
