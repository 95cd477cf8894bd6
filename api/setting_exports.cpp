// Parameters, callbacks, the end-of-file message and the recording paths.
#include <algorithm>

#include "api/port_call.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

namespace {

// Callers pass these values as plain numbers, so changing one changes the exported interface.
// kQueuedFrames can only be read: QELVANO_SetParameter has no case for it and answers
// QELVANO_ERR_PARAMETER.
enum ParameterType : int32_t { kBufferDepth = 0, kQueueReserve = 1, kQueuedFrames = 2 };

// Null and "" count alike; the null test comes first so that a null path is not dereferenced.
bool Empty(const char *path) { return !path || !*path; }

} // namespace

QELVANO_API int32_t QELVANO_CALL QELVANO_SetParameter(int32_t port, int32_t type,
                                                      int32_t value, int32_t)
{
    return OnPlayer(port, QELVANO_ERR_PARAMETER, [&](player::Player &p) -> int32_t {
        switch (type) {
        case kBufferDepth:
            // A value out of range is pulled to the nearest limit and still succeeds: -5 is set as
            // 0, 900 as 500.
            p.SetBufferDepth(std::clamp(value, 0, 500));
            return QELVANO_OK;
        case kQueueReserve:
            // The lower limit is 10 here, so 0 is set as 10.
            p.SetQueueReserve(std::clamp(value, 10, 500));
            return QELVANO_OK;
        default:
            return QELVANO_ERR_PARAMETER;
        }
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetParameter(int32_t port, int32_t type,
                                                      int32_t *value, int32_t)
{
    return OnPlayer(port, QELVANO_ERR_PARAMETER, [&](player::Player &p) -> int32_t {
        // Left unset because the default case returns, so v has a value whenever the switch is
        // passed.
        int32_t v;
        switch (type) {
        case kBufferDepth: v = p.BufferDepth(); break;
        case kQueueReserve: v = p.QueueReserve(); break;
        case kQueuedFrames: v = p.QueuedFrames(); break;
        default: return QELVANO_ERR_PARAMETER;
        }
        // A null value is allowed and leaves the result code as the only answer; an unknown type
        // has already failed above.
        if (value)
            *value = v;
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetDecodeCallBack(int32_t port,
                                                           QELVANO_DecodeCallBack callback,
                                                           int32_t user)
{
    // A throw and an empty port both give QELVANO_ERR_PORT, so the caller cannot tell them apart.
    return OnPlayer(port, QELVANO_ERR_PORT, [&](player::Player &p) -> int32_t {
        p.SetDecodeCallBack(callback, user);
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetFileEndMsgWnd(int32_t port, QELVANO_HWND window,
                                                          uint32_t message)
{
    return OnPlayer(port, QELVANO_ERR_PORT, [&](player::Player &p) -> int32_t {
        p.SetFileEndMsgWnd(window, message);
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_StartASFFileCap(int32_t port, const char *path,
                                                         int32_t flag)
{
    return OnPlayer(port, QELVANO_ERR_OPEN, [&](player::Player &p) -> int32_t {
        // Checked once the port is found, so an empty path on an empty port gives
        // QELVANO_ERR_PORT.
        if (Empty(path))
            return QELVANO_ERR_OPEN;
        // The result is only tested for true or false and mapped to a code here, while
        // StartNativeCapture's result is returned unchanged.
        return p.StartAsfCapture(path, flag) ? QELVANO_OK : QELVANO_ERR_OPEN;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_StopCapture(int32_t port)
{
    // QELVANO_ERR_OPEN is added here only for a throw; otherwise the player's own result goes back
    // to the caller.
    return OnPlayer(port, QELVANO_ERR_OPEN, [](player::Player &p) -> int32_t {
        return p.StopAsfCapture();
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_StartMp4Capture(int32_t port, const char *path)
{
    return OnPlayer(port, QELVANO_ERR_OPEN, [&](player::Player &p) -> int32_t {
        if (Empty(path))
            return QELVANO_ERR_OPEN;
        return p.StartNativeCapture(path);
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_StopMp4Capture(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_OPEN, [](player::Player &p) -> int32_t { return p.StopNativeCapture(); });
}
