// The x11 display system: RGB surfaces are XShm images in the screen's format (plain
// client-side images where the server has no shared memory), YV12 and YUY2 surfaces are
// XVideo images where the server offers an XVideo port for them. A primary surface stands
// for the monitor's part of the X screen: a blit onto it draws into the window bound to
// its clipper, stretched in software for RGB surfaces and by the server for XVideo ones.
// Overlay surfaces are XVideo images placed over the window's area.
//
// Devices are the monitors of the window service (XRandR outputs with the x11 window
// service). X errors from windows that went away are caught and turned into results.
#pragma once

#include <memory>

#include "platform/ddraw.h"
#include "platform/window.h"

struct _XDisplay;

namespace qelvano::platform::ddraw {

// A display system on `display`, which is borrowed and must outlive it, as must `windows`.
// Calls on `display` from other threads must be serialised with XLockDisplay (the
// connection is opened after XInitThreads).
std::unique_ptr<DisplaySystem> CreateX11DisplaySystem(_XDisplay *display, WindowService &windows);

// The x11 display system on the process's shared X connection; null when there is none.
DisplaySystem *SharedX11DisplaySystem();

} // namespace qelvano::platform::ddraw
