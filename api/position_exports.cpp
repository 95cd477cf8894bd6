// Position and time of file ports.
#include <algorithm>

#include "api/port_call.h"
#include "qelvano/qelvano.h"

using namespace qelvano;
using namespace qelvano::api;

namespace {

// Percentages are scaled by 0.01 in single precision with the product in double
// precision, so that 100 % lands just below the duration and is accepted.
const double kPercent = double(0.01f);

} // namespace

// QELVANO_ERR_PORT means the port holds no file player; a zero duration or a percentage outside
// the file gives QELVANO_ERR_REFUSED, as does a throw.
QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayPos(int32_t port, int32_t percent)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        return OnFilePlayer(port, QELVANO_ERR_PORT, [&](player::FilePlayer &file) -> int32_t {
            const uint32_t duration = file.Duration();
            if (duration == 0)
                return QELVANO_ERR_REFUSED;
            // With a duration of 60000, percent 50 gives about 29999.9993 and 100 about
            // 59999.9987, which the cast to uint32_t cuts to 29999 and 59999.
            const double target = double(percent) * kPercent * double(duration);
            // Percent -1 or 101 ends here, so the cast below only sees values a uint32_t can hold;
            // converting a double outside that range is undefined.
            if (target < 0 || target >= double(duration))
                return QELVANO_ERR_REFUSED;
            return file.SeekTo(uint32_t(target));
        });
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_GetPlayPos(int32_t port, int32_t *percent)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        return OnFilePlayer(port, QELVANO_ERR_PORT, [&](player::FilePlayer &file) -> int32_t {
            const uint32_t duration = file.Duration();
            if (duration == 0)
                return QELVANO_ERR_REFUSED;
            const uint32_t played = file.PlayedTimestamp() - file.FirstTimestamp();
            const double share = double(played) / double(duration) * 100.0;
            // The cast drops the fraction: 59999 played of 60000 is 99.998 and reports 99. A null
            // percent is skipped and the call still succeeds.
            if (percent)
                *percent = int32_t(std::clamp(share, 0.0, 100.0));
            return QELVANO_OK;
        });
    });
}

// A result of 0 stands for a missing file player or a throw as well as for a zero duration.
QELVANO_API uint32_t QELVANO_CALL QELVANO_GetFileTime(int32_t port)
{
    return GuardedTime([&]() -> uint32_t {
        return OnFilePlayer(port, 0u, [](player::FilePlayer &file) { return file.Duration(); });
    });
}

QELVANO_API uint32_t QELVANO_CALL QELVANO_GetPlayedTime(int32_t port)
{
    return GuardedTime([&]() -> uint32_t {
        return OnFilePlayer(port, 0u, [](player::FilePlayer &file) -> uint32_t {
            if (file.Duration() == 0)
                return 0u;
            const uint32_t played = file.PlayedTimestamp();
            // Timestamp 0 is taken as nothing played; subtracting a first timestamp of 5000 from
            // it would wrap to 4294962296.
            return played == 0 ? 0u : played - file.FirstTimestamp();
        });
    });
}

QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayedTime(int32_t port, uint32_t milliseconds)
{
    return Guarded(QELVANO_ERR_REFUSED, [&]() -> int32_t {
        // A port without a file player takes the call as done.
        return OnFilePlayer(port, QELVANO_OK, [&](player::FilePlayer &file) -> int32_t {
            if (file.FileSize() == 0 || file.Duration() == 0)
                return QELVANO_ERR_REFUSED;
            // The time is not compared with the duration here, as QELVANO_SetPlayPos does; SeekTo
            // gets it as given.
            return file.SeekTo(milliseconds);
        });
    });
}
