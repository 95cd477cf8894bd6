// The x11 window service: host windows are X Window ids on the shared connection
// (platform/x11/connection.h). Posted messages become ClientMessage events (format 32,
// message type the atom "QELVANO_MESSAGE", data.l[0] the message, l[1] the first and
// l[2] the second parameter, each 32 bits on the wire); monitors come from RandR 1.5, or are the whole screen
// where the server has no monitors. The geometry of a window that the display draws into,
// and the monitors while it does, are followed from events (platform/x11/followed_windows.h)
// instead of asked for at each call. This header is free of Xlib.
#pragma once

#include "platform/window.h"

namespace qelvano::platform::x11 {

// Whether the shared connection is open (it is opened at the first call).
bool DisplayAvailable();

// The x11 window service. Its operations fail (false, 0, empty) when the connection is
// not open. Never destroyed.
WindowService &Windows();

} // namespace qelvano::platform::x11
