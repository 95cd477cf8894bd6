/*
 * Decides whether a pushed record enters the frame queue, and keeps the shared resync and
 * buffering state in step with the outcome.
 */
#include "engine/admission.h"

#include "engine/engine_signals.h"

namespace qelvano::engine {

bool HasRoom(const FrameQueue *queue, const AdmissionState &state)
{
    // The capacity counts video frames only, also for a sound frame.
    return queue && queue->Count() < state.queueReserve + state.bufferFrames;
}

int Admit(FrameQueue *queue, AdmissionState &state, const uint8_t *record, uint32_t length,
          bool discontinuity, bool blocking, bool video)
{
    std::atomic<bool> &resync = video ? state.videoResync : state.audioResync;
    const uint32_t depth = state.bufferFrames;
    const bool room = HasRoom(queue, state);
    const uint32_t flags = (discontinuity || resync) ? format::kFrameResync : 0;
    if (!room || queue->Push(record, length, flags, video) != 0) {
        // A blocking refusal leaves the flag as it was.
        if (!blocking)
            resync = true;
        return 0;
    }
    resync = false;
    if (!video)
        return 1;
    uint32_t reason = kWakeFrameQueued;
    // Counted after the push: at depth 10 the tenth queued video frame ends buffering, and both
    // reasons go out in one Notify. Depth 0 never sets bufferFilled here.
    if (!state.bufferFilled && depth > 0 && queue->Count() >= depth) {
        state.bufferFilled = true;
        reason |= kWakeBuffer;
    }
    if (state.wake)
        state.wake->Notify(reason);
    return 1;
}

} // namespace qelvano::engine
