// Library-wide exports.
#include <cstring>
#include <iterator>

#include "api/guard.h"
#include "api/library_setup.h"
#include "api/port_table.h"
#include "qelvano/qelvano.h"

using namespace qelvano::api;

namespace {

// The names QELVANO_QueryFunction knows, in their historical order. SetDecodeCallBack,
// SetDisplayRect, GetVideoSize and OneByOne have never been listed.
constexpr const char *kFunctionNames[] = {
    "Initial",       "Free",           "OpenFile",        "CloseFile",
    "OpenStream",    "CloseStream",    "InputData",       "PlaySound",
    "StopSound",     "SetVolume",      "Play",            "Stop",
    "Pause",         "RefreshSurface", "SetPlayPos",      "Fast",
    "Slow",          "CapPic",         "GetPlayPos",      "GetVersion",
    "QueryFunction", "SetParameter",   "GetParameter",    "SetCallBack",
    "SetFileEndMsgWnd", "StartASFFileCap", "StopCapture", "StartMp4Capture",
    "StopMp4Capture", "GetFileTime",   "GetPlayedTime",   "SetPlayedTime",
};
// The array takes its size from its initialisers, so this number must change together with the
// list; a name added or dropped by accident stops the build.
static_assert(std::size(kFunctionNames) == 32);

} // namespace

QELVANO_API int32_t QELVANO_CALL QELVANO_Initial(int32_t)
{
    return Guarded(QELVANO_OK, []() -> int32_t {
        LibraryInitial();
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Free(void)
{
    return Guarded(QELVANO_OK, []() -> int32_t {
        // Stops and closes that ports' own callbacks asked for are finished first.
        Ports().Deferred().Drain();
        // Only the call that brings the use count to 0 tears anything down: after two
        // QELVANO_Initial calls the first Free takes the count from 2 to 1 and leaves the timer
        // period and the audio unit as they are. Ports still open are not closed here.
        LibraryFree();
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetVersion(uint32_t *version)
{
    if (version)
        *version = QELVANO_VERSION_NUMBER;
    return QELVANO_OK;
}

QELVANO_API int32_t QELVANO_CALL QELVANO_QueryFunction(const char *name, int32_t *found)
{
    // Cleared before the name is looked at, so that a null or unknown name leaves 0 behind.
    if (found)
        *found = 0;
    if (!name)
        return QELVANO_ERR_OPEN;
    for (const char *known : kFunctionNames) {
        // The match is exact and without the prefix: "Play" is found, "play" and "QELVANO_Play"
        // are not.
        if (std::strcmp(name, known) == 0) {
            if (found)
                *found = 1;
            return QELVANO_OK;
        }
    }
    return QELVANO_ERR_OPEN;
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetCallBack(int32_t, intptr_t)
{
    // Refused whatever the arguments, although QELVANO_QueryFunction lists the name.
    return QELVANO_ERR_PARAMETER;
}
