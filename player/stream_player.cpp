#include "player/stream_player.h"

#include "engine/playback_engine.h"
#include "format/bytes.h"

namespace qelvano::player {

StreamPlayer::StreamPlayer(int32_t port) : Player(port, kStreamQueueReserve) {}

StreamPlayer::~StreamPlayer() { Close(); }

void StreamPlayer::Close()
{
    Stop();
    EndAsfCapture();
    StopNativeCapture();
}

int32_t StreamPlayer::Open(const uint8_t *header, uint32_t length)
{
    Close();
    soundOn_ = false;
    if (length == 0) {
        // The default channel: MPEG-4 at 352 x 288 with mono MPEG audio.
        header_.SetMagic();
        header_.version = 1;
        header_.videoCodec = format::kVideoDivx;
        header_.secondCodec = format::kVideoDivx;
        header_.width = 352;
        header_.height = 288;
        header_.audioCodec = format::kAudioMpeg;
        header_.hasAudio = 1;
        header_.channels = 1;
        header_.audioBitRate = 24;
        header_.sampleRate = 16000;
        opened_ = true;
        cut_.SetResync();
        return QELVANO_OK;
    }
    // Cleared before the checks, so after a refused header Play returns QELVANO_ERR_PLAY, even
    // though header_ may already be overwritten.
    opened_ = false;
    if ((length != format::kStreamHeaderV1Size && length != format::kStreamHeaderV2Size) || !header)
        return QELVANO_ERR_SIZE;
    // Only the first 60 bytes are used; a version-2 header's last 12 bytes are not.
    header_ = format::ParseStreamHeader({header, format::kStreamHeaderV1Size});
    if (!header_.MagicMatches())
        return QELVANO_ERR_HEADER;
    if (!header_.VersionKnown())
        return QELVANO_ERR_VERSION;
    opened_ = true;
    cut_.SetResync();
    return QELVANO_OK;
}

int32_t StreamPlayer::Play(platform::WindowHandle window)
{
    std::unique_lock guard(engineLock_);
    if (!opened_)
        return QELVANO_ERR_PLAY;
    EnginePtr engine = CurrentEngine();
    const bool made = !engine;
    if (made) {
        engine = MakeEngine(SetupFor(window));
        if (!engine)
            return QELVANO_ERR_PLAY;
        SetEngineLocked(engine);
        window_ = window;
        std::lock_guard input(inputLock_);
        accepting_ = true;
        feedEngine_ = engine.get();
    } else if (window != window_) {
        window_ = window;
        engine->SetWindow(window, 0);
    }
    if (engine->Start() != 0) {
        // The threads cannot be made: nothing plays, and a port that was not playing is
        // left as it was.
        if (made) {
            {
                std::lock_guard input(inputLock_);
                accepting_ = false;
                feedEngine_ = nullptr;
            }
            EnginePtr failed = TakeEngineLocked();
            engine.reset();
            guard.unlock();
            ShutDown(std::move(failed));
        }
        return QELVANO_ERR_PLAY;
    }
    if (engine->HasDecoder() && engine->PlayState() != engine::kNormal) {
        engine->SetPlayState(engine::kNormal);
        engine->ResyncClock();
    }
    engine->SetMute(soundOn_ ? 0 : 1);
    return QELVANO_OK;
}

int32_t StreamPlayer::Stop()
{
    // The engine's threads are waited for outside both locks: its workers may be in a host
    // callback that calls this port.
    EnginePtr engine;
    {
        std::lock_guard guard(engineLock_);
        {
            std::lock_guard input(inputLock_);
            accepting_ = false;
            feedEngine_ = nullptr;
            cut_.SetResync();
        }
        engine = TakeEngineLocked();
    }
    ShutDown(std::move(engine));
    return QELVANO_OK;
}

bool StreamPlayer::InputData(const uint8_t *data, uint32_t length)
{
    std::lock_guard input(inputLock_);
    // While accepting, the engine stays the player's: Stop ends accepting (under this
    // lock) before it takes the engine away.
    if (!accepting_ || !feedEngine_ || (!data && length > 0))
        return false;
    cut_.Input(data, length);
    return true;
}

bool StreamPlayer::Accepting()
{
    std::lock_guard input(inputLock_);
    return accepting_;
}

bool StreamPlayer::Resync()
{
    std::lock_guard input(inputLock_);
    return cut_.Resync();
}

uint32_t StreamPlayer::Held()
{
    std::lock_guard input(inputLock_);
    return cut_.Held();
}

void StreamPlayer::BeforeResume()
{
    // Playback resumes with fresh frames, from the next key frame on.
    std::lock_guard input(inputLock_);
    cut_.SetResync();
    if (const EnginePtr engine = CurrentEngine())
        engine->ClearQueue();
}

void StreamPlayer::Feed::Record(const uint8_t *record, uint32_t length)
{
    player_.AsfFrameFeed(record, length);
    player_.native_.StreamFrameWrite(record, length);
}

bool StreamPlayer::Feed::PushVideo(const uint8_t *record, uint32_t length, bool discontinuity)
{
    return player_.feedEngine_->Feed(record, length, discontinuity, false, true) ==
           engine::PlaybackEngine::FeedResult::kAccepted;
}

void StreamPlayer::Feed::PushAudio(const uint8_t *record, uint32_t length, bool discontinuity)
{
    // A channel without sound plays none of its sound frames (recordings still copy them).
    if (player_.header_.hasAudio)
        player_.feedEngine_->Feed(record, length, discontinuity, false, false);
}

} // namespace qelvano::player
