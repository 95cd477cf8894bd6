// The x11 display system and its devices: one device per monitor, whose surfaces are
// made of the images the server offers (platform/x11/ddraw_surfaces.h).
#include "platform/x11/ddraw.h"

#include <optional>

#include "platform/ddraw_clipper.h"
#include "platform/ddraw_monitors.h"
#include "platform/x11/ddraw_surfaces.h"

namespace qelvano::platform::ddraw {

namespace {

// Enumerate and CreateDevice both go through this one object, so that listing devices and looking
// up a guid follow the same scheme.
const MonitorDevices kDevices('X', "X11 screen", "X11 monitor");

// One monitor's device. It shares the X11State with the display system and passes it on to its
// surfaces, so the state lives as long as the last of them.
class X11Device final : public Device {
public:
    X11Device(std::shared_ptr<X11State> state, MonitorHandle monitor)
        : state_(std::move(state)), monitor_(monitor)
    {
    }

    Result SetCooperativeLevel(WindowHandle, uint32_t flags) override
    {
        // Only the normal level is accepted. The window is ignored and nothing is stored, so a
        // repeated call has no further effect.
        return flags & kCooperativeNormal ? kOk : kInvalidParams;
    }

    Result GetCaps(Caps &caps) override
    {
        caps = {};
        caps.caps = kCapsBlt | kCapsBltStretch;
        // Set when at least one of the two formats is offered; CreateSurface tests the same flags
        // for each format on its own.
        if (state_->xvYV12 || state_->xvYUY2)
            caps.caps |= kCapsBltFourcc;
        return kOk;
    }

    Result CreateSurface(const SurfaceDesc &desc, std::shared_ptr<Surface> &surface) override
    {
        if (!(desc.flags & kDescCaps))
            return kInvalidParams;
        if (!state_->connection.Valid())
            return kGeneric;
        // Decided before the size checks, so a primary surface needs no width or height. `surface`
        // is written only on success, here and below.
        if (desc.caps & kSurfacePrimary) {
            surface = std::make_shared<X11PrimarySurface>(state_, monitor_);
            return kOk;
        }
        if (desc.caps & kSurfaceOverlay)
            return kNoOverlayHardware;
        // Both size flags must be set: with kDescWidth alone the masked value differs from the
        // pair and the request is refused. 8192 x 8192 passes, 8193 in either direction does not,
        // which also keeps the int32_t casts below in range.
        if ((desc.flags & (kDescWidth | kDescHeight)) != (kDescWidth | kDescHeight) ||
            desc.width == 0 || desc.height == 0 || desc.width > 8192 || desc.height > 8192)
            return kInvalidParams;
        // Used as it stands when the caller names no pixel format.
        PixelFormat format = state_->screenFormat;
        if (desc.flags & kDescPixelFormat) {
            const PixelFormat &f = desc.pixelFormat;
            if (f.flags & kPixelFourcc) {
                // Each code needs its own support: YUY2 is refused when only xvYV12 is set.
                const bool offered = (f.fourcc == kFourccYV12 && state_->xvYV12) ||
                                     (f.fourcc == kFourccYUY2 && state_->xvYUY2);
                if (!offered)
                    return kInvalidPixelFormat;
                // Only the code is taken over; the caller's other fields are cleared.
                format = {kPixelFourcc, f.fourcc, 0, 0, 0, 0, 0};
            } else if (!(f == state_->screenFormat)) {
                return kInvalidPixelFormat;
            }
        }
        auto made = std::make_shared<X11PictureSurface>(state_, format, int32_t(desc.width),
                                                        int32_t(desc.height));
        // On failure the new object is dropped and the caller's pointer stays as it was.
        if (!made->Create())
            return kOutOfVideoMemory;
        surface = std::move(made);
        return kOk;
    }

    Result CreateClipper(uint32_t flags, std::shared_ptr<Clipper> &clipper) override
    {
        return CreateWindowClipper(flags, clipper);
    }

private:
    std::shared_ptr<X11State> state_;
    MonitorHandle monitor_;
};

class X11DisplaySystem final : public DisplaySystem {
public:
    explicit X11DisplaySystem(std::shared_ptr<X11State> state) : state_(std::move(state)) {}

    Result Enumerate(const std::function<bool(const DeviceInfo &)> &callback,
                     uint32_t flags) override
    {
        kDevices.Enumerate(state_->windows, callback, flags);
        return kOk;
    }

    Result CreateDevice(const Guid *guid, std::shared_ptr<Device> &device) override
    {
        // Checked before the guid, so a broken connection gives this result even for an unknown
        // guid.
        if (!state_->connection.Valid())
            return kNoDirectDrawHardware;
        const std::optional<MonitorHandle> monitor = kDevices.MonitorOf(state_->windows, guid);
        // Tests whether the optional is empty, not whether the handle is 0.
        if (!monitor)
            return kInvalidParams;
        device = std::make_shared<X11Device>(state_, *monitor);
        return kOk;
    }

private:
    std::shared_ptr<X11State> state_;
};

} // namespace

std::unique_ptr<DisplaySystem> CreateX11DisplaySystem(x11::Connection &connection,
                                                      WindowService &windows)
{
    auto state = std::make_shared<X11State>(connection, windows);
    // Without a valid connection nothing is discovered, yet a display system is still returned;
    // its CreateDevice then reports that there is no hardware.
    if (connection.Valid())
        Discover(*state);
    return std::make_unique<X11DisplaySystem>(std::move(state));
}

} // namespace qelvano::platform::ddraw
