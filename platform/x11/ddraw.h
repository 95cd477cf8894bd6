// The x11 display system: RGB surfaces are XShm images in the screen's format (plain
// client-side images where shared memory cannot be attached), YV12 and YUY2 surfaces are
// XVideo images where the server has an XVideo port for them. A primary surface stands
// for its monitor's part of the X screen: a blit onto it draws into the window bound to
// its clipper, stretched in software for RGB surfaces and by the server for XVideo ones,
// and waits until the server has drawn it. Where the window is comes from its events
// (platform/x11/followed_windows.h), not from questions per picture. There are no overlay
// surfaces (an overlay has no window to draw into); surfaces are never lost.
//
// Devices are the monitors of the window service (RandR monitors with the x11 window
// service). X errors of a window that went away are caught and turned into results.
// This header is free of Xlib.
#pragma once

#include <memory>

#include "platform/ddraw.h"
#include "platform/window.h"

namespace qelvano::platform::x11 {
class Connection;
}

namespace qelvano::platform::ddraw {

// A display system on `connection`, which is borrowed and must outlive it, as must
// `windows` (whose window handles are X Window ids on the same server).
std::unique_ptr<DisplaySystem> CreateX11DisplaySystem(x11::Connection &connection,
                                                      WindowService &windows);

// The x11 display system on the process's shared connection with the x11 window service;
// null when the connection is not open. Never destroyed.
DisplaySystem *SharedX11DisplaySystem();

} // namespace qelvano::platform::ddraw
