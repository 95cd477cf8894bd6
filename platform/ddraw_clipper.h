// The clipper of both display device backends: it remembers the window that blits onto
// the primary surface are clipped to, which the surface asks at each blit.
#pragma once

#include <memory>
#include <mutex>

#include "platform/ddraw.h"

namespace qelvano::platform::ddraw {

class WindowClipper final : public Clipper {
public:
    Result SetWindow(uint32_t flags, WindowHandle window) override;
    WindowHandle Window() const override;

private:
    mutable std::mutex lock_;
    WindowHandle window_ = 0;
};

// A device's CreateClipper: a WindowClipper; kInvalidParams for any flags.
Result CreateWindowClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper);

} // namespace qelvano::platform::ddraw
