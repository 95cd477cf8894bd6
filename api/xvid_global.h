// XviD's process-wide initialisation, which must precede every decoder instance.
#pragma once

namespace qelvano::api {

// Runs XVID_GBL_INIT (version 1.1.0, CPU flags 0, debug 0). True when XviD accepted it.
bool XvidGlobalInit();

} // namespace qelvano::api
