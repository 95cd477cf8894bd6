/*
 * Builds a playback engine and applies a player's setup to it in a fixed order, copying the stream
 * header's fields into the engine's own description first.
 */
#include "player/engine_link.h"

#include <new>

#include "engine/playback_engine.h"

namespace qelvano::player {

EnginePtr MakeEngine(const EngineSetup &setup)
{
    EnginePtr made;
    try {
        made = std::make_unique<engine::PlaybackEngine>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // The header is read without a null check, so the caller must set it.
    const format::StreamHeader &h = *setup.header;
    engine::StreamInfo info;
    info.width = h.width;
    info.height = h.height;
    info.hasAudio = h.hasAudio != 0;
    info.channels = h.channels;
    info.sampleRate = int32_t(h.sampleRate);
    info.videoCodec = h.videoCodec;
    info.audioCodec = h.audioCodec;

    made->SetWindow(setup.window, 0);
    made->SetQueueReserve(uint32_t(setup.queueReserve));
    made->SetStreamInfo(info);
    made->Create(info.width, info.height);
    // Exactly one of the two callback branches runs: here, before the queue is cleared, or after
    // the buffer depth is set.
    if (!setup.callbackLast)
        made->SetDecodeCallBack(setup.callback, setup.port, setup.user);
    made->ClearQueue();
    made->SetBufferFrames(uint32_t(setup.bufferDepth));
    if (setup.callbackLast)
        made->SetDecodeCallBack(setup.callback, setup.port, setup.user);
    return made;
}

} // namespace qelvano::player
