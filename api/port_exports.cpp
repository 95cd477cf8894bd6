// Opening and closing ports, and feeding stream ports.
#include "api/guard.h"
#include "api/port_table.h"
#include "platform/callback_scope.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

QELVANO_API int32_t QELVANO_CALL QELVANO_OpenFile(int32_t port, const char *path)
{
    return Guarded(QELVANO_ERR_PORT, [&]() -> int32_t {
        return Ports().OpenPort(port, PortKind::File, [&](FoundPort &claimed) -> int32_t {
            return Guarded(QELVANO_ERR_OPEN, [&]() -> int32_t { return claimed.File()->Open(path); });
        });
    });
}

// Either name closes whatever player the port holds. From inside a decode callback (of
// this port or another) the close does not wait: the player is destroyed on a thread of
// its own, once the callback has returned.
static int32_t ClosePort(int32_t port)
{
    return Guarded(QELVANO_ERR_PORT, [&]() -> int32_t {
        const bool inCallback = CallbackPort() != -1;
        return Ports().ReleasePort(port, !inCallback) ? QELVANO_OK : QELVANO_ERR_PORT;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_CloseFile(int32_t port) { return ClosePort(port); }

QELVANO_API int32_t QELVANO_CALL QELVANO_CloseStream(int32_t port) { return ClosePort(port); }

QELVANO_API int32_t QELVANO_CALL QELVANO_OpenStream(int32_t port, const uint8_t *header,
                                                    uint32_t length)
{
    return Guarded(QELVANO_ERR_PORT, [&]() -> int32_t {
        return Ports().OpenPort(port, PortKind::Stream, [&](FoundPort &claimed) -> int32_t {
            return Guarded(QELVANO_ERR_SIZE,
                           [&]() -> int32_t { return claimed.Stream()->Open(header, length); });
        });
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_InputData(int32_t port, const uint8_t *data,
                                                   uint32_t length)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        const FoundPort found = Ports().FindPort(port);
        player::StreamPlayer *stream = found.Stream();
        if (!stream)
            return QELVANO_ERR_PORT;
        return stream->InputData(data, length) ? QELVANO_OK : QELVANO_ERR_REFUSED;
    });
}
