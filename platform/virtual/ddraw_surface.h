// Inside the virtual display backend: its surfaces. A primary surface stands for its
// monitor's screen; off-screen and overlay surfaces hold their pixels in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ddraw_clipper.h"
#include "platform/ddraw_stretch.h"
#include "platform/virtual/ddraw.h"

namespace qelvano::platform::ddraw {

class VirtualSurface final : public Surface {
public:
    enum class Kind { primary, offscreen, overlay };

    VirtualSurface(std::shared_ptr<VirtualDisplaySystem::State> state, MonitorHandle monitor,
                   Kind kind, const PixelFormat &format, int32_t width, int32_t height,
                   bool drawPixels);

    ~VirtualSurface() override;

    Result Lock(const Rect *rect, SurfaceDesc &desc, uint32_t flags) override;

    Result Unlock() override;

    Result Blt(const Rect *destRect, Surface *source, const Rect *sourceRect,
               uint32_t flags) override;

    Result UpdateOverlay(const Rect *sourceRect, Surface &dest, const Rect *destRect,
                         uint32_t flags) override;

    Result GetClipper(std::shared_ptr<Clipper> &clipper) override;

    Result SetClipper(std::shared_ptr<Clipper> clipper) override;

    Result Restore() override;

    bool IsLost() const override;

    void Lose();

    WindowHandle ClipperWindow() const;

    // The surface's own pixels (none for a primary). Fixed at construction: blits read
    // them without the surface's lock, while no Lock can hand them out (see PendingBlit).
    PixelView OwnView() { return {memory_.data(), pitch_, width_, height_, format_}; }

    // Pending blits of this surface on every screen; changed under those screens' locks.
    std::atomic<int> pending_{0};

private:
    std::shared_ptr<VirtualDisplaySystem::State> state_;
    const MonitorHandle monitor_;
    const Kind kind_;
    const PixelFormat format_;
    const int32_t width_;
    const int32_t height_;
    const bool drawPixels_;
    int32_t pitch_ = 0;
    std::vector<uint8_t> memory_;
    mutable std::mutex lock_; // the members below
    bool locked_ = false;
    bool lost_ = false;
    std::shared_ptr<WindowClipper> clipper_;
};

} // namespace qelvano::platform::ddraw
