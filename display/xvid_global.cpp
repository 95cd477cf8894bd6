#include "display/xvid_global.h"

#include <xvid.h>

namespace qelvano::display {

bool XvidGlobalInit()
{
    // XviD keeps no resources for its global state (it installs the functions for this
    // CPU), so nothing is ever released; it is done once so that no thread replaces the
    // function table while another decodes or converts.
    static const bool accepted = [] {
        xvid_gbl_init_t init{};
        init.version = XVID_MAKE_VERSION(1, 1, 0);
        init.cpu_flags = 0;
        init.debug = 0;
        return xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
    }();
    return accepted;
}

} // namespace qelvano::display
