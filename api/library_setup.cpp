#include "api/library_setup.h"

#include "api/xvid_global.h"

namespace qelvano::api {

namespace {

// Called from one thread at a time, as QELVANO_Initial and QELVANO_Free require.
int32_t useCount = 0;
uint32_t timerPeriod = 1;

// The multimedia timer's resolution: the platform layer records the period (there is
// nothing to set on Linux). Until its timer service is part of the build the period
// stays at its initial value.
bool QueryTimerMinimumPeriod(uint32_t &) { return false; }
void BeginTimerPeriod(uint32_t) {}
void EndTimerPeriod(uint32_t) {}

// The MPEG audio unit's global start and end (the process-wide lock of its decoding).
// The audio unit is not part of this build yet; it is called from here once it is.
void MpegAudioGlobalStart() {}
void MpegAudioGlobalEnd() {}

} // namespace

void LibraryInitial()
{
    if (useCount == 0) {
        uint32_t minimum = 0;
        if (QueryTimerMinimumPeriod(minimum)) {
            timerPeriod = minimum;
            BeginTimerPeriod(timerPeriod);
        }
        MpegAudioGlobalStart();
        XvidGlobalInit();
    }
    ++useCount;
}

void LibraryFree()
{
    if (--useCount == 0) {
        MpegAudioGlobalEnd();
        EndTimerPeriod(timerPeriod);
    }
}

int32_t LibraryUseCount() { return useCount; }
uint32_t LibraryTimerPeriod() { return timerPeriod; }

} // namespace qelvano::api
