// Playing, the play controls, sound and display.
#include "api/guard.h"
#include "api/port_table.h"
#include "engine/callback_scope.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

namespace {

// Finds the port's player and runs op on it, holding the player for the call; 8 when
// the port holds none.
template <class Op>
int32_t OnPlayer(int32_t port, int32_t onFailure, Op &&op)
{
    return Guarded(onFailure, [&]() -> int32_t {
        const FoundPort found = Ports().FindPort(port);
        if (!found)
            return QELVANO_ERR_PORT;
        return op(found);
    });
}

int32_t StopPlayer(const FoundPort &f) { return f.file ? f.file->Stop() : f.stream->Stop(); }

} // namespace

QELVANO_API int32_t QELVANO_CALL QELVANO_Play(int32_t port, QELVANO_HWND window)
{
    return OnPlayer(port, QELVANO_ERR_PLAY, [&](const FoundPort &f) -> int32_t {
        return f.file ? f.file->Play(window) : f.stream->Play(window);
    });
}

// From the port's own decode callback the Stop cannot wait for the callback's thread:
// it runs on a thread of its own, which holds the player until it is done.
QELVANO_API int32_t QELVANO_CALL QELVANO_Stop(int32_t port)
{
    return OnPlayer(port, QELVANO_OK, [port](const FoundPort &f) -> int32_t {
        if (engine::CallbackPort() == port) {
            // Without a thread to be had the Stop cannot be done from here at all.
            Ports().Deferred().Post([f] { StopPlayer(f); });
            return QELVANO_OK;
        }
        return StopPlayer(f);
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Pause(int32_t port, uint32_t pause)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [&](const FoundPort &f) -> int32_t { return f.player()->Pause(pause != 0); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Fast(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING, [](const FoundPort &f) -> int32_t { return f.player()->Fast(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Slow(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING, [](const FoundPort &f) -> int32_t { return f.player()->Slow(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_OneByOne(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](const FoundPort &f) -> int32_t { return f.player()->OneByOne(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_RefreshSurface(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](const FoundPort &f) -> int32_t { return f.player()->Refresh(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_PlaySound(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](const FoundPort &f) -> int32_t { return f.player()->PlaySound(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_StopSound(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](const FoundPort &f) -> int32_t { return f.player()->StopSound(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetVolume(int32_t port, uint32_t volume)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [&](const FoundPort &f) -> int32_t { return f.player()->SetVolume(volume); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetSoundOutput(int32_t port, int32_t *state)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [&](const FoundPort &f) -> int32_t { return f.player()->GetSoundOutput(state); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_CapPic(int32_t port, const char *path)
{
    return OnPlayer(port, QELVANO_ERR_REFUSED,
                    [&](const FoundPort &f) -> int32_t { return f.player()->CapPic(path); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetDisplayRect(int32_t port, int32_t region,
                                                        const QELVANO_RECT *source,
                                                        QELVANO_HWND window, int32_t enabled)
{
    return OnPlayer(port, QELVANO_ERR_OPEN, [&](const FoundPort &f) -> int32_t {
        return f.player()->SetDisplayRect(region, source, window, enabled != 0);
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetVideoSize(int32_t port, int32_t *width,
                                                      int32_t *height)
{
    return OnPlayer(port, QELVANO_ERR_OPEN,
                    [&](const FoundPort &f) -> int32_t { return f.player()->GetVideoSize(width, height); });
}
