// Admission of pushed frames into the frame queue: the capacity limit (queueReserve +
// bufferFrames video frames), the resync flag of the next accepted frame after a
// refusal, and the end of buffering once the pre-buffer is full.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/frame_queue.h"
#include "platform/wake_up.h"

namespace qelvano::engine {

// Words the reading side, the host and the engine thread share without a lock.
struct AdmissionState {
    std::atomic<bool> bufferFilled{false}; // while false the engine thread takes nothing
    std::atomic<bool> videoResync{true};   // the next accepted video frame carries resync
    std::atomic<bool> audioResync{true};
    std::atomic<uint32_t> bufferFrames{10}; // pre-buffer depth; 0: none
    std::atomic<uint32_t> queueReserve{10}; // room above the pre-buffer
    // The engine thread's wake-up: notified for every video frame queued and when
    // bufferFilled turns true. None: nobody is told.
    platform::WakeUp *wake = nullptr;
};

// Whether a push would find room now (the capacity test of Admit).
bool HasRoom(const FrameQueue *queue, const AdmissionState &state);

// Pushes a frame record (a video frame, or a sound frame that rides on one): 1 accepted;
// 0 refused because there is no queue, it is full or memory ran out. A refusal with
// `blocking` false makes the next accepted frame of that kind carry the resync flag.
int Admit(FrameQueue *queue, AdmissionState &state, const uint8_t *record, uint32_t length,
          bool discontinuity, bool blocking, bool video);

} // namespace qelvano::engine
