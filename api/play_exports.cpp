// Playing, the play controls, sound and display: what both kinds of player do.
#include "api/port_call.h"
#include "platform/callback_scope.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

QELVANO_API int32_t QELVANO_CALL QELVANO_Play(int32_t port, QELVANO_HWND window)
{
    return OnPlayer(port, QELVANO_ERR_PLAY,
                    [&](player::Player &p) -> int32_t { return p.Play(window); });
}

// From inside a decode callback the Stop cannot wait for the engine's threads: the
// port's own worker is the caller, and another port's worker may be in a callback that
// waits for the caller (two ports stopping each other). It runs on a thread of its own,
// which holds the player until it is done.
QELVANO_API int32_t QELVANO_CALL QELVANO_Stop(int32_t port)
{
    return OnPort(port, QELVANO_OK, [](const FoundPort &f) -> int32_t {
        if (CallbackPort() != -1) {
            // Without a thread to be had the Stop cannot be done from here at all.
            Ports().Deferred().Post([f] { f->Stop(); });
            return QELVANO_OK;
        }
        return f->Stop();
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Pause(int32_t port, uint32_t pause)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [&](player::Player &p) -> int32_t { return p.Pause(pause != 0); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Fast(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING, [](player::Player &p) -> int32_t { return p.Fast(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_Slow(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING, [](player::Player &p) -> int32_t { return p.Slow(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_OneByOne(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](player::Player &p) -> int32_t { return p.OneByOne(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_RefreshSurface(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](player::Player &p) -> int32_t { return p.Refresh(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_PlaySound(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](player::Player &p) -> int32_t { return p.PlaySound(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_StopSound(int32_t port)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [](player::Player &p) -> int32_t { return p.StopSound(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetVolume(int32_t port, uint32_t volume)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [&](player::Player &p) -> int32_t { return p.SetVolume(volume); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetSoundOutput(int32_t port, int32_t *state)
{
    return OnPlayer(port, QELVANO_ERR_NOT_PLAYING,
                    [&](player::Player &p) -> int32_t { return p.GetSoundOutput(state); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_CapPic(int32_t port, const char *path)
{
    return OnPlayer(port, QELVANO_ERR_REFUSED,
                    [&](player::Player &p) -> int32_t { return p.CapPic(path); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetDisplayRect(int32_t port, int32_t region,
                                                        const QELVANO_RECT *source,
                                                        QELVANO_HWND window, int32_t enabled)
{
    return OnPlayer(port, QELVANO_ERR_OPEN, [&](player::Player &p) -> int32_t {
        return p.SetDisplayRect(region, source, window, enabled != 0);
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetVideoSize(int32_t port, int32_t *width,
                                                      int32_t *height)
{
    return OnPlayer(port, QELVANO_ERR_OPEN,
                    [&](player::Player &p) -> int32_t { return p.GetVideoSize(width, height); });
}
