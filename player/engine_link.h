// The player's hold on its PlaybackEngine: the one place where the players make and
// configure one.
#pragma once

#include <cstdint>
#include <memory>

#include "format/stream_header.h"
#include "platform/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::engine {
class PlaybackEngine;
}

namespace qelvano::player {

// Shared, so that a call that must not wait under the player's engine lock (a capture,
// which waits for the decoder's picture lock) can hold the engine outside it; the last
// holder destroys it. Destroyed only where the engine's type is complete.
using EnginePtr = std::shared_ptr<engine::PlaybackEngine>;

// What a player hands its new engine, in the order the engine takes it.
struct EngineSetup {
    platform::WindowHandle window = 0;
    int32_t queueReserve = 0;
    const format::StreamHeader *header = nullptr;
    int32_t bufferDepth = 0;
    QELVANO_DecodeCallBack callback = nullptr;
    int32_t user = 0;
    int32_t port = 0;
    // The stream player gives the callback after the pre-buffer depth, the file player
    // before the queue is cleared.
    bool callbackLast = false;
};

// Makes and configures an engine: window, queue reserve, the stream's description,
// Create (whose result is not looked at: an engine without a decoder answers the
// controls with 6), callback, an empty queue, the pre-buffer depth. None when no engine
// can be made.
EnginePtr MakeEngine(const EngineSetup &setup);

} // namespace qelvano::player
