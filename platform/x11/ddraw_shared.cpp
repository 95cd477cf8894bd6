// The x11 display system of the process's shared X connection.
#include "platform/no_destructor.h"
#include "platform/x11/connection.h"
#include "platform/x11/ddraw.h"
#include "platform/x11/window.h"

namespace qelvano::platform::ddraw {

DisplaySystem *SharedX11DisplaySystem()
{
    if (!x11::DisplayAvailable())
        return nullptr;
    static NoDestructor<std::unique_ptr<DisplaySystem>> shared(
        CreateX11DisplaySystem(x11::Connection::Shared(), x11::Windows()));
    return shared->get();
}

} // namespace qelvano::platform::ddraw
