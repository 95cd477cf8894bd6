// Library set-up shared by the targets that go through the exported functions: headless
// backends and one QELVANO_Initial for the process. The backends are chosen once per
// process, so a target calls one of the two.
#pragma once

#include <cstdlib>

#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

// The virtual display; no sound at all (sound is refused), or the virtual sound device
// (buffers played by the clock, written nowhere).
inline void SetUpLibrary(const char *audio = "none")
{
    static const bool done = [audio] {
        setenv("QELVANO_VIDEO", "virtual", 1);
        setenv("QELVANO_AUDIO", audio, 1);
        QELVANO_Initial(0);
        return true;
    }();
    (void)done;
}

} // namespace qelvano::fuzz
