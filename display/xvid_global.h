// XviD's process-wide initialisation, which must precede every decoder instance and
// every colour conversion.
#pragma once

namespace qelvano::display {

// Runs XVID_GBL_INIT (version 1.1.0, CPU flags 0: detect the CPU, debug 0) the first time
// it is called in the process, from whichever thread comes first; later calls, also
// concurrent ones, wait for that one and return its result. True when XviD accepted it.
bool XvidGlobalInit();

} // namespace qelvano::display
