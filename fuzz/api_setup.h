// Library set-up shared by the targets that go through the exported functions: headless
// backends (no display, no sound device) and one QELVANO_Initial for the process.
#pragma once

#include <cstdlib>

#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

inline void SetUpLibrary()
{
    static const bool done = [] {
        setenv("QELVANO_VIDEO", "virtual", 1);
        setenv("QELVANO_AUDIO", "none", 1);
        QELVANO_Initial(0);
        return true;
    }();
    (void)done;
}

} // namespace qelvano::fuzz
