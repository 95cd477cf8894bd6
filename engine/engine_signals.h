// The wake-ups of an engine's two waiting sides, shared by the engine, its decoder and
// its audio player: whatever moves a frame along notifies the side that may wait for it,
// with the reason, so that a side woken for one thing is not woken for another.
#pragma once

#include <cstdint>

#include "platform/wake_up.h"

namespace qelvano::engine {

// Reasons, as interest bits of platform::WakeUp.
enum WakeReason : uint32_t {
    kWakeFrameQueued = 1u << 0, // a video frame entered the queue
    kWakeBuffer = 1u << 1,      // the pre-buffer filled, its depth changed, the stream ended
    kWakeWorkerRoom = 1u << 2,  // a worker took its last posted frame (or ended)
    kWakeWorkerIdle = 1u << 3,  // a worker finished every frame posted to it (or ended)
    kWakeQueueRoom = 1u << 4,   // the queue has room again, or was cleared
    kWakeAll = ~0u,             // a stop, a poke
};

struct EngineSignals {
    platform::WakeUp engine; // the engine thread
    platform::WakeUp feeder; // the file reading thread (a live stream's feeder never waits)
};

} // namespace qelvano::engine
