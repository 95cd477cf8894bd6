// libqelvano.so is the components taken whole (see cmake/Qelvano.cmake); the exported
// entry points live in the api, voice and deinterlace components. This unit gives the
// shared library target a source of its own and records the library's build identity.
#include "qelvano/qelvano.h"

namespace qelvano {
extern const char kBuildIdentity[];
const char kBuildIdentity[] = "qelvano " QELVANO_VERSION_STRING;
} // namespace qelvano
