// The device list shared by the display device backends, which have one device per
// monitor of a window service besides the default device (the primary display).
#pragma once

#include <functional>
#include <optional>

#include "platform/ddraw.h"
#include "platform/window.h"

namespace qelvano::platform::ddraw {

class MonitorDevices final {
public:
    // `tag` marks the GUIDs of this backend; the descriptions name the default device and
    // the monitors' devices.
    MonitorDevices(char tag, const char *defaultDescription, const char *monitorDescription)
        : tag_(tag), defaultDescription_(defaultDescription),
          monitorDescription_(monitorDescription)
    {
    }

    // The GUID of the device of `monitor`.
    Guid GuidOf(MonitorHandle monitor) const;
    // Calls `callback` for the default device and, with kEnumAttachedSecondaryDevices,
    // for each monitor of `windows`, until it returns false.
    void Enumerate(WindowService &windows, const std::function<bool(const DeviceInfo &)> &callback,
                   uint32_t flags) const;
    // The monitor of the device `guid` (null: the default device, on the primary monitor;
    // 0 when there is no monitor); nullopt when no monitor has that GUID.
    std::optional<MonitorHandle> MonitorOf(WindowService &windows, const Guid *guid) const;

private:
    char tag_;
    const char *defaultDescription_;
    const char *monitorDescription_;
};

} // namespace qelvano::platform::ddraw
