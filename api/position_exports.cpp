// Position and time of file ports.
#include <algorithm>

#include "api/guard.h"
#include "api/port_table.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

namespace {

// Percentages are scaled by 0.01 in single precision with the product in double
// precision, so that 100 % lands just below the duration and is accepted.
const double kPercent = double(0.01f);

// The port's file player, held for as long as the FoundPort lives.
FoundPort FindFile(int32_t port) { return Ports().FindPort(port); }

} // namespace

QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayPos(int32_t port, int32_t percent)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        const FoundPort found = FindFile(port);
        player::FilePlayer *file = found.file;
        if (!file)
            return QELVANO_ERR_PORT;
        const uint32_t duration = file->Duration();
        if (duration == 0)
            return QELVANO_ERR_REFUSED;
        const double target = double(percent) * kPercent * double(duration);
        if (target < 0 || target >= double(duration))
            return QELVANO_ERR_REFUSED;
        return file->SeekTo(uint32_t(target));
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetPlayPos(int32_t port, int32_t *percent)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        const FoundPort found = FindFile(port);
        player::FilePlayer *file = found.file;
        if (!file)
            return QELVANO_ERR_PORT;
        const uint32_t duration = file->Duration();
        if (duration == 0)
            return QELVANO_ERR_REFUSED;
        const uint32_t played = file->PlayedTimestamp() - file->FirstTimestamp();
        const double share = double(played) / double(duration) * 100.0;
        if (percent)
            *percent = int32_t(std::clamp(share, 0.0, 100.0));
        return QELVANO_OK;
    });
}

QELVANO_API uint32_t QELVANO_CALL QELVANO_GetFileTime(int32_t port)
{
    return GuardedTime([&]() -> uint32_t {
        const FoundPort found = FindFile(port);
        player::FilePlayer *file = found.file;
        return file ? file->Duration() : 0u;
    });
}

QELVANO_API uint32_t QELVANO_CALL QELVANO_GetPlayedTime(int32_t port)
{
    return GuardedTime([&]() -> uint32_t {
        const FoundPort found = FindFile(port);
        player::FilePlayer *file = found.file;
        if (!file || file->Duration() == 0)
            return 0u;
        const uint32_t played = file->PlayedTimestamp();
        return played == 0 ? 0u : played - file->FirstTimestamp();
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayedTime(int32_t port, uint32_t milliseconds)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        const FoundPort found = FindFile(port);
        player::FilePlayer *file = found.file;
        if (!file)
            return QELVANO_OK;
        if (file->FileSize() == 0 || file->Duration() == 0)
            return QELVANO_ERR_REFUSED;
        return file->SeekTo(milliseconds);
    });
}
