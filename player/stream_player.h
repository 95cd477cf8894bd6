// StreamPlayer: plays a live channel whose bytes the host pushes. Open takes the
// channel's header (or fills the default one); once the player plays, every InputData
// call cuts the complete frames out of the pushed bytes on the host's thread and hands
// them, never blocking, to the recordings and the engine.
//
// A live stream has no end: a decoder that holds pictures back for reordering (B-frame
// streams) gives its last ones only when more data comes, and a Stop drops them.
#pragma once

#include <cstdint>
#include <mutex>

#include "player/player.h"
#include "player/stream_cut.h"

namespace qelvano::player {

inline constexpr int32_t kStreamQueueReserve = 40;

class StreamPlayer final : public Player {
public:
    explicit StreamPlayer(int32_t port);
    ~StreamPlayer() override;

    // Takes a 60- or 72-byte header, or none (length 0) for the default header: 0;
    // 2 other lengths (or a missing header); 3 magic wrong; 4 version neither 1 nor 2.
    int32_t Open(const uint8_t *header, uint32_t length);
    int32_t Play(platform::WindowHandle window) override;
    // Destroys the engine; the held bytes stay for the next Play, and both recordings
    // stay on. 0.
    int32_t Stop() override;
    // True when the bytes were taken: only while playing, and not a missing pointer with
    // a nonzero length. Refused bytes are not kept.
    bool InputData(const uint8_t *data, uint32_t length);

    bool Accepting();
    bool Resync();
    uint32_t Held();

private:
    // Where the cut frames go: the two recordings, then the engine.
    class Feed final : public FrameSink {
    public:
        explicit Feed(StreamPlayer &player) : player_(player) {}
        void Record(const uint8_t *record, uint32_t length) override;
        bool PushVideo(const uint8_t *record, uint32_t length, bool discontinuity) override;
        void PushAudio(const uint8_t *record, uint32_t length, bool discontinuity) override;

    private:
        StreamPlayer &player_;
    };

    void Close();
    void BeforeResume() override;

    // The cut and where it goes: InputData runs on a host thread while Play, Stop and a
    // resume on others change them. Taken for short steps only, so InputData never
    // waits long; nothing that waits for a worker is called under it.
    platform::OrderedMutex inputLock_{platform::LockRank::kPlayerFeed, "stream player input"};
    bool accepting_ = false;
    // The engine while accepting: set and cleared with accepting_, under inputLock_.
    engine::PlaybackEngine *feedEngine_ = nullptr;
    Feed feed_{*this};
    StreamCut cut_{feed_};
};

} // namespace qelvano::player
