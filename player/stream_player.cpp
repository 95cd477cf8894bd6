/*
 * Turns bytes pushed by the host into playback of a live channel: a header is accepted first, then
 * an engine is made for it, and only then are bytes taken. StreamCut cuts frames on the caller's
 * thread and hands them to Feed, which passes them to the recordings and the engine. The state
 * between calls lies in opened_, engine_ and accepting_, so the working order is Open, Play,
 * InputData. Stop drops the engine but leaves the channel opened, so Play can follow directly.
 */
#include "player/stream_player.h"

#include "engine/playback_engine.h"
#include "format/bytes.h"

namespace qelvano::player {

StreamPlayer::StreamPlayer(int32_t port) : Player(port, kStreamQueueReserve) {}

StreamPlayer::~StreamPlayer() { Close(); }

void StreamPlayer::Close()
{
    accepting_ = false;
    engine_.reset();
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
    if (!opened_)
        return QELVANO_ERR_PLAY;
    // A repeated Play keeps the running engine; only a changed window is passed on to it.
    if (!engine_) {
        engine_ = MakeEngine(SetupFor(window));
        if (!engine_)
            return QELVANO_ERR_PLAY;
        window_ = window;
        accepting_ = true;
    } else if (window != window_) {
        window_ = window;
        engine_->SetWindow(window, 0);
    }
    engine_->Start();
    if (engine_->HasDecoder() && engine_->PlayState() != engine::kNormal) {
        engine_->SetPlayState(engine::kNormal);
        engine_->ResyncClock();
    }
    // Applied on each successful Play from soundOn_, which Open clears.
    engine_->SetMute(soundOn_ ? 0 : 1);
    return QELVANO_OK;
}

int32_t StreamPlayer::Stop()
{
    accepting_ = false;
    engine_.reset();
    // The next Play makes a new engine, which has to begin with a key frame.
    cut_.SetResync();
    return QELVANO_OK;
}

bool StreamPlayer::InputData(const uint8_t *data, uint32_t length)
{
    // Feed uses engine_ without a test of its own, so this check is its precondition.
    if (!accepting_ || !engine_ || (!data && length > 0))
        return false;
    cut_.Input(data, length);
    return true;
}

void StreamPlayer::BeforeResume()
{
    // Playback resumes with fresh frames, from the next key frame on.
    cut_.SetResync();
    if (engine_)
        engine_->ClearQueue();
}

void StreamPlayer::Feed::Record(const uint8_t *record, uint32_t length)
{
    player_.AsfFrameFeed(record, length);
    player_.native_.StreamFrameWrite(record, length);
}

bool StreamPlayer::Feed::PushVideo(const uint8_t *record, uint32_t length, bool discontinuity)
{
    // Any result but 1 counts as refused and puts StreamCut back into resync.
    return player_.engine_->PushVideo(record, length, discontinuity, false) == 1;
}

void StreamPlayer::Feed::PushAudio(const uint8_t *record, uint32_t length, bool discontinuity)
{
    // A channel without sound plays none of its sound frames (recordings still copy them).
    if (player_.header_.hasAudio)
        player_.engine_->PushAudio(record, length, discontinuity, false);
}

} // namespace qelvano::player
