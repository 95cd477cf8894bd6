// The choice of the window service, once per process, and the test override.
#include "platform/window.h"

#include <atomic>

#include "platform/no_destructor.h"
#include "platform/testing.h"
#include "platform/virtual/window.h"

namespace qelvano::platform {

namespace {

struct Chosen {
    WindowService *service;
    VideoBackend backend;
};

Chosen Choose()
{
    VideoBackend backend = RequestedVideoBackend();
    // The x11 backend is not built yet: every choice is the virtual service for now.
    backend = VideoBackend::virtual_;
    static NoDestructor<VirtualWindowService> virtualWindows;
    return {virtualWindows.Get(), backend};
}

const Chosen &ChosenService()
{
    static const Chosen chosen = Choose();
    return chosen;
}

std::atomic<WindowService *> overridden{nullptr};

} // namespace

WindowService &Windows()
{
    if (WindowService *service = overridden.load(std::memory_order_acquire))
        return *service;
    return *ChosenService().service;
}

VideoBackend ActiveVideoBackend()
{
    WindowService *service = overridden.load(std::memory_order_acquire);
    if (!service || service == ChosenService().service)
        return ChosenService().backend;
    return VideoBackend::virtual_; // only the chosen service can be the x11 one
}

namespace testing {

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
