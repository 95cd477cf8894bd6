// Review of file ports: steps and play backward, exact seeks, the key-frame scan, the
// review cache.
#include "api/port_call.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

namespace {

// Runs op on the port's file player, guarded: op's result, 8 when the port holds none.
template <class Op>
int32_t OnFile(int32_t port, int32_t onFailure, Op &&op)
{
    // op runs while the FoundPort inside OnFilePlayer still holds the player, so a close on
    // another thread cannot destroy it midway. The type op returns is also that of the absent
    // result, so QELVANO_ERR_PORT must convert to it, and it to int32_t.
    return Guarded(onFailure, [&]() -> int32_t { return OnFilePlayer(port, QELVANO_ERR_PORT, op); });
}

} // namespace

QELVANO_API int32_t QELVANO_CALL QELVANO_OneByOneBack(int32_t port)
{
    return OnFile(port, QELVANO_ERR_NOT_PLAYING, [](player::FilePlayer &f) { return f.StepBack(); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_PlayBackward(int32_t port)
{
    return OnFile(port, QELVANO_ERR_NOT_PLAYING, [](player::FilePlayer &f) { return f.PlayBackward(); });
}

// Unlike QELVANO_SetPlayedTime, which answers QELVANO_OK on a port without a file player, this
// gives QELVANO_ERR_PORT there.
QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayedTimeExact(int32_t port, uint32_t milliseconds)
{
    return OnFile(port, QELVANO_ERR_REFUSED, [&](player::FilePlayer &f) -> int32_t {
        if (f.FileSize() == 0 || f.Duration() == 0)
            return QELVANO_ERR_REFUSED;
        return f.SeekExact(milliseconds);
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_KeyFrameScan(int32_t port, uint32_t multiple)
{
    return OnFile(port, QELVANO_ERR_NOT_PLAYING,
                  [&](player::FilePlayer &f) { return f.KeyFrameScan(multiple); });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetReviewCache(int32_t port, uint64_t bytes)
{
    return OnFile(port, QELVANO_ERR_REFUSED, [&](player::FilePlayer &f) {
        // The budget is passed on unchecked and nothing is read back, so once a file player is
        // found only a throw gives a result other than QELVANO_OK.
        f.SetReviewBudget(bytes);
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetReviewState(int32_t port, QELVANO_ReviewState *state)
{
    return OnFile(port, QELVANO_ERR_REFUSED, [&](player::FilePlayer &f) -> int32_t {
        // Tested only after the port is found, so a null state on an empty port gives
        // QELVANO_ERR_PORT instead.
        if (!state)
            return QELVANO_ERR_REFUSED;
        state->direction = f.Direction();
        state->scanMultiple = f.ScanMultiple();
        state->cacheBudget = f.ReviewBudget();
        state->cacheUsed = f.ReviewCacheUsed();
        return QELVANO_OK;
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetThumbnails(int32_t port, uint32_t count,
                                                      QELVANO_DecodeCallBack callback, int32_t user)
{
    // The player stays held until Thumbnails returns, so closing the port from outside a decode
    // callback waits that long.
    return OnFile(port, QELVANO_ERR_REFUSED,
                  [&](player::FilePlayer &f) { return f.Thumbnails(count, callback, user); });
}
