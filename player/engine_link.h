// The player's hold on its PlaybackEngine. The engine has its own component; this is the
// one place where the players make, drive and destroy one, so that the players' own
// logic does not change when the engine arrives.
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

struct EngineDeleter {
    void operator()(engine::PlaybackEngine *engine) const noexcept;
};
using EnginePtr = std::unique_ptr<engine::PlaybackEngine, EngineDeleter>;

// What a player hands its new engine, in the order the engine takes it.
struct EngineSetup {
    platform::WindowHandle window = 0;
    int32_t queueReserve = 0;
    const format::StreamHeader *header = nullptr;
    int32_t bufferDepth = 0;
    QELVANO_DecodeCallBack callback = nullptr;
    int32_t user = 0;
    int32_t port = 0;
};

// Makes and configures an engine; none when it cannot be made. The engine component is
// not part of this build yet, so no engine can be made and Play reports 5.
EnginePtr MakeEngine(const EngineSetup &setup);

} // namespace qelvano::player
