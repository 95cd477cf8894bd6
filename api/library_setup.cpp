#include "api/library_setup.h"

#include "audio/mpeg_audio.h"
#include "display/xvid_global.h"
#include "platform/timer.h"

namespace qelvano::api {

namespace {

// Called from one thread at a time, as QELVANO_Initial and QELVANO_Free require.
int32_t useCount = 0;
uint32_t timerPeriod = 1;

} // namespace

void LibraryInitial()
{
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
    if (--useCount == 0) {
        audio::MpegAudioGlobalEnd();
        // Ended with the remembered period, the initial 1 when none was set.
        platform::EndTimerPeriod(timerPeriod);
    }
}

int32_t LibraryUseCount() { return useCount; }
uint32_t LibraryTimerPeriod() { return timerPeriod; }

} // namespace qelvano::api
