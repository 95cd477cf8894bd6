/*
 * Keeps the clipper's window handle behind a mutex, so one thread may rebind it while another
 * reads it; nonzero flags are refused before anything is stored or created.
 */
#include "platform/ddraw_clipper.h"

namespace qelvano::platform::ddraw {

Result WindowClipper::SetWindow(uint32_t flags, WindowHandle window)
{
    if (flags)
        return kInvalidParams;
    std::lock_guard guard(lock_);
    window_ = window;
    return kOk;
}

WindowHandle WindowClipper::Window() const
{
    std::lock_guard guard(lock_);
    return window_;
}

Result CreateWindowClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper)
{
    if (flags)
        return kInvalidParams;
    clipper = std::make_shared<WindowClipper>();
    return kOk;
}

} // namespace qelvano::platform::ddraw
