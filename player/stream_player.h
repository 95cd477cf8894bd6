// StreamPlayer: plays a live channel whose bytes the host pushes. Open takes the
// channel's header (or fills the default one); frames are cut out of the pushed bytes
// once the player plays.
#pragma once

#include <cstdint>

#include "player/player.h"

namespace qelvano::player {

inline constexpr int32_t kStreamQueueReserve = 40;

class StreamPlayer final : public Player {
public:
    explicit StreamPlayer(int32_t port);
    ~StreamPlayer() override;

    // Takes a 60- or 72-byte header, or none (length 0) for the default header: 0;
    // 2 other lengths (or a missing header); 3 magic wrong; 4 version neither 1 nor 2.
    int32_t Open(const uint8_t *header, uint32_t length);
    // 0, or 5: nothing opened or no engine could be made.
    int32_t Play(platform::WindowHandle window);
    int32_t Stop();
    // True when the bytes were taken; only while playing.
    bool InputData(const uint8_t *data, uint32_t length);

    bool Accepting() const { return accepting_; }
    bool Resync() const { return resync_; }

private:
    void Close();

    bool accepting_ = false;
    bool resync_ = true;
};

} // namespace qelvano::player
