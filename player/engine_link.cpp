#include "player/engine_link.h"

namespace qelvano::player {

// MakeEngine never returns an engine in this build, so there is nothing to destroy.
void EngineDeleter::operator()(engine::PlaybackEngine *) const noexcept {}

EnginePtr MakeEngine(const EngineSetup &) { return nullptr; }

} // namespace qelvano::player
