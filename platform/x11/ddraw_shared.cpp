// The x11 display system of the process's shared X connection.
#include "platform/x11/ddraw.h"

namespace qelvano::platform::ddraw {

DisplaySystem *SharedX11DisplaySystem()
{
    // The window service does not open the shared connection yet; until it does, the
    // x11 video backend is never active and there is nothing to draw on.
    return nullptr;
}

} // namespace qelvano::platform::ddraw
