// A thread that the host ends inside a callback (pthread_exit, a cancellation) unwinds
// through the library as a foreign exception: a catch-all on a library thread must let it
// pass (rethrow), or the process aborts. Inside a catch (...), UnwindingThread tells it
// from a C++ exception without binding a reference to it (the unwind has no C++ object).
#pragma once

#include <cxxabi.h>

namespace qelvano::platform {

inline bool UnwindingThread() { return abi::__cxa_current_exception_type() == nullptr; }

} // namespace qelvano::platform
