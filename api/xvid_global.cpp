#include "api/xvid_global.h"

#include <xvid.h>

namespace qelvano::api {

bool XvidGlobalInit()
{
    // XviD keeps no resources for its global state (it selects its CPU-specific
    // functions), so there is nothing to release; the call may be repeated.
    xvid_gbl_init_t init{};
    init.version = XVID_MAKE_VERSION(1, 1, 0);
    init.cpu_flags = 0; // detect the CPU's features
    init.debug = 0;
    return xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
}

} // namespace qelvano::api
