/*
 * Builds the device list from a window service's monitors and maps device GUIDs back to them. No
 * table is kept: GuidOf derives each GUID from the monitor handle, Enumerate hands it out, and
 * MonitorOf recomputes it for the current monitors until one matches.
 */
#include "platform/ddraw_monitors.h"

#include <vector>

namespace qelvano::platform::ddraw {

Guid MonitorDevices::GuidOf(MonitorHandle monitor) const
{
    Guid guid;
    guid.bytes[0] = uint8_t(tag_);
    guid.bytes[1] = 'D';
    // The handle goes low byte first into bytes 8 to 15, so 0x1234 gives 0x34, 0x12, then zeros;
    // bytes 2 to 7 stay zero.
    for (int i = 0; i < 8; ++i)
        guid.bytes[size_t(8 + i)] = uint8_t(uint64_t(monitor) >> (8 * i));
    return guid;
}

void MonitorDevices::Enumerate(WindowService &windows,
                               const std::function<bool(const DeviceInfo &)> &callback,
                               uint32_t flags) const
{
    DeviceInfo primary;
    primary.description = defaultDescription_;
    primary.name = "display";
    if (!callback(primary) || !(flags & kEnumAttachedSecondaryDevices))
        return;
    for (MonitorHandle monitor : windows.Monitors()) {
        MonitorInfo info;
        windows.GetMonitorInfo(monitor, info);
        DeviceInfo device;
        device.guid = GuidOf(monitor);
        device.hasGuid = true;
        device.description = monitorDescription_;
        device.name = info.name;
        device.monitor = monitor;
        if (!callback(device))
            break;
    }
}

std::optional<MonitorHandle> MonitorDevices::MonitorOf(WindowService &windows,
                                                       const Guid *guid) const
{
    const std::vector<MonitorHandle> monitors = windows.Monitors();
    // A null GUID gives an engaged 0 when the monitor list is empty, distinct from the nullopt of
    // an unknown GUID.
    if (!guid)
        return monitors.empty() ? 0 : monitors.front();
    for (MonitorHandle monitor : monitors)
        if (GuidOf(monitor) == *guid)
            return monitor;
    return std::nullopt;
}

} // namespace qelvano::platform::ddraw
