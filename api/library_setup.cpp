#include "api/library_setup.h"

#include <mutex>

#include "audio/mpeg_audio.h"
#include "display/xvid_global.h"
#include "platform/timer.h"

namespace qelvano::api {

namespace {

// Hosts call QELVANO_Initial and QELVANO_Free from several threads, too: the count and
// the set-up or teardown it gates change under one lock, so that no set-up overlaps a
// teardown and no count is lost.
std::mutex setupLock;
int32_t useCount = 0;
uint32_t timerPeriod = 1;

} // namespace

void LibraryInitial()
{
    std::lock_guard guard(setupLock);
    if (useCount == 0) {
        // Without the timer's capabilities no resolution is set.
        platform::TimerCaps caps;
        if (platform::GetTimerCaps(caps)) {
            timerPeriod = caps.periodMin;
            platform::BeginTimerPeriod(timerPeriod);
        }
        audio::MpegAudioGlobalStart();
        display::XvidGlobalInit();
    }
    ++useCount;
}

void LibraryFree()
{
    std::lock_guard guard(setupLock);
    if (--useCount == 0) {
        audio::MpegAudioGlobalEnd();
        // Ended with the remembered period, the initial 1 when none was set.
        platform::EndTimerPeriod(timerPeriod);
    }
}

int32_t LibraryUseCount()
{
    std::lock_guard guard(setupLock);
    return useCount;
}

uint32_t LibraryTimerPeriod()
{
    std::lock_guard guard(setupLock);
    return timerPeriod;
}

} // namespace qelvano::api
