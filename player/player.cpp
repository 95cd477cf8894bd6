/*
 * Carries out host controls on whichever engine the port has and feeds frame records to two
 * recordings. A speed control reads the engine's play state, lets a pure function choose the next
 * step and applies it, all under one hold of engineLock_. Settings are stored even without an
 * engine, so that SetupFor can give them to the next one. ASF recording has its own lock, so
 * writing a frame does not hold up engine controls.
 */
#include "player/player.h"

#include <algorithm>

#include "engine/playback_engine.h"
#include "format/frame_header.h"

namespace qelvano::player {

// resumeState_ starts at normal speed, so a pause made before any speed was remembered still has a
// valid state to return to.
Player::Player(int32_t port, int32_t queueReserve)
    : port_(port), resumeState_(kStateNormal), queueReserve_(queueReserve)
{
}

Player::~Player() = default;

bool Player::HasEngine()
{
    // The answer holds only while the lock does; an engine may come or go right after the return.
    std::lock_guard guard(engineLock_);
    return engine_ != nullptr;
}

void Player::SetBufferDepth(int32_t frames)
{
    // Storing and passing on under one lock leaves no gap: an engine made before this gets the
    // call, one made after gets the stored value from SetupFor.
    std::lock_guard guard(engineLock_);
    bufferDepth_.store(frames, std::memory_order_relaxed);
    if (engine_)
        engine_->SetBufferFrames(uint32_t(frames));
}

void Player::SetQueueReserve(int32_t frames)
{
    std::lock_guard guard(engineLock_);
    queueReserve_.store(frames, std::memory_order_relaxed);
    if (engine_)
        engine_->SetQueueReserve(uint32_t(frames));
}

void Player::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t user)
{
    // Callback and user value change together under the lock, so a new engine cannot be set up
    // with a mixed pair.
    std::lock_guard guard(engineLock_);
    callback_ = callback;
    user_ = user;
    if (engine_)
        engine_->SetDecodeCallBack(callback, port_, user);
}

void Player::SetFileEndMsgWnd(platform::WindowHandle window, uint32_t message)
{
    endWindow_.store(window, std::memory_order_relaxed);
    endMessage_.store(message, std::memory_order_relaxed);
}

EngineSetup Player::SetupFor(platform::WindowHandle window) const
{
    EngineSetup s;
    s.window = window;
    s.queueReserve = QueueReserve();
    // The setup points at the player's own header and holds no copy of it.
    s.header = &header_;
    s.bufferDepth = BufferDepth();
    s.callback = callback_;
    s.user = user_;
    s.port = port_;
    return s;
}

EnginePtr Player::TakeEngine()
{
    std::lock_guard guard(engineLock_);
    // The engine is moved into the result before the guard unlocks, so a control that gets the
    // lock next finds none.
    return std::move(engine_);
}

void Player::SoundAsChosen() { engine_->SetMute(SoundOn() ? 0 : 1); }

void Player::Apply(const ControlStep &step)
{
    engine_->SetPlayState(step.state);
    if (step.resyncClock)
        engine_->ResyncClock();
    // Unchanged passes both tests, which keeps a resume to slow or fast play muted as the pause
    // left it.
    if (step.sound == Sound::Mute)
        engine_->SetMute(1);
    else if (step.sound == Sound::AsChosen)
        SoundAsChosen();
}

namespace {

// Runs op under the player's engine lock when there is an engine with a video decoder;
// otherwise answers `absent`.
template <class Op>
int32_t WithDecoder(std::mutex &lock, const EnginePtr &engine, int32_t absent, Op &&op)
{
    // The lock is held through op, so the engine cannot be taken away meanwhile. The mutex is not
    // recursive: op must not call a method that locks engineLock_ again, such as HasEngine.
    std::lock_guard guard(lock);
    if (!engine || !engine->HasDecoder())
        return absent;
    return op(*engine);
}

} // namespace

int32_t Player::Pause(bool pause)
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        const int32_t state = e.PlayState();
        const ControlStep step = PauseStep(state, pause, resumeState_);
        // Tested on the state read before the step, so the hook runs only when a pause really
        // ends, not when a running player is told to resume.
        if (!pause && state == kStatePaused)
            BeforeResume();
        // Pausing twice, or resuming at state 7, gives back the same state with nothing to do, and
        // the engine is left alone.
        if (step.state != state || step.resyncClock || step.sound != Sound::Unchanged)
            Apply(step);
        return QELVANO_OK;
    });
}

int32_t Player::Fast()
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        const int32_t state = e.PlayState();
        const ControlStep step = FastStep(state);
        // resyncClock needs no test here, because FastStep sets it only together with a state
        // change, from 6 to 7.
        if (step.state != state || step.sound != Sound::Unchanged)
            Apply(step);
        return QELVANO_OK;
    });
}

int32_t Player::Slow()
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        const int32_t state = e.PlayState();
        const ControlStep step = SlowStep(state);
        if (step.state != state || step.sound != Sound::Unchanged)
            Apply(step);
        return QELVANO_OK;
    });
}

int32_t Player::OneByOne()
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        // Sound as chosen first, then the state: the step is heard when sound is on.
        SoundAsChosen();
        e.SetStepRequest(engine::kStepRequest);
        // Only the state is taken from the step; going through Apply would set the state before
        // the sound.
        e.SetPlayState(OneByOneStep().state);
        return QELVANO_OK;
    });
}

int32_t Player::PlaySound()
{
    std::lock_guard guard(engineLock_);
    if (!engine_ || !header_.hasAudio)
        return QELVANO_ERR_NOT_PLAYING;
    // The flag outlives this call: later steps that ask for sound as chosen read it. A refused
    // call leaves it as it was.
    soundOn_.store(true, std::memory_order_relaxed);
    engine_->SetMute(0);
    return QELVANO_OK;
}

int32_t Player::StopSound()
{
    std::lock_guard guard(engineLock_);
    if (!engine_ || !header_.hasAudio)
        return QELVANO_ERR_NOT_PLAYING;
    soundOn_.store(false, std::memory_order_relaxed);
    engine_->SetMute(1);
    return QELVANO_OK;
}

int32_t Player::SetVolume(uint32_t volume)
{
    std::lock_guard guard(engineLock_);
    if (!engine_ || !header_.hasAudio)
        return QELVANO_ERR_NOT_PLAYING;
    if (engine_->SetVolume(volume) == 0)
        return QELVANO_ERR_NOT_PLAYING;
    // A nonzero volume counts as choosing sound, so a later return to normal speed unmutes; volume
    // 0 leaves the choice as it was.
    if (volume != 0)
        soundOn_.store(true, std::memory_order_relaxed);
    return QELVANO_OK;
}

int32_t Player::Refresh()
{
    std::lock_guard guard(engineLock_);
    if (!engine_)
        return QELVANO_ERR_NOT_PLAYING;
    engine_->Refresh();
    return QELVANO_OK;
}

int32_t Player::CapPic(const char *path)
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        // A picture that could not be written gets a different code from a missing decoder.
        return e.CapPic(path) ? QELVANO_OK : QELVANO_ERR_REFUSED;
    });
}

int32_t Player::SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                               platform::WindowHandle window, bool enabled)
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_OPEN, [&](engine::PlaybackEngine &e) {
        return e.SetDisplayRect(region, source, window, enabled ? 1 : 0) == 1 ? QELVANO_OK
                                                                             : QELVANO_ERR_OPEN;
    });
}

int32_t Player::GetVideoSize(int32_t *width, int32_t *height)
{
    return WithDecoder(engineLock_, engine_, QELVANO_ERR_OPEN, [&](engine::PlaybackEngine &e) {
        e.GetVideoSize(width, height);
        return QELVANO_OK;
    });
}

int32_t Player::QueuedFrames()
{
    std::lock_guard guard(engineLock_);
    // Needs no decoder, and -1 tells a missing engine from an empty queue.
    return engine_ ? engine_->QueuedFrames() : -1;
}

int32_t Player::PlayState()
{
    return WithDecoder(engineLock_, engine_, 0,
                       [](engine::PlaybackEngine &e) { return e.PlayState(); });
}

bool Player::StartAsfCapture(const char *path, int32_t flag)
{
    std::lock_guard guard(asfLock_);
    if (!path || !*path || !opened_ || asfOn_)
        return false;
    // The writer is configured once and kept between recordings; header values are read again only
    // after EndAsfCapture has destroyed it.
    if (!asfWriter_) {
        asfWriter_ = asf::CreateAsfWriter();
        if (!asfWriter_)
            return false;
        asfWriter_->SetAudioCodec(header_.audioCodec);
        asfWriter_->SetFourCCValue(header_.videoCodec);
        asfWriter_->SetStreams(header_.hasAudio ? 2 : 1);
        // The rate is turned from kilobits into bytes per second: 64 gives 64 * 1000 / 8 = 8000.
        asfWriter_->SetAudioFormat(header_.channels, header_.sampleRate,
                                   uint32_t(header_.audioBitRate) * 1000 / 8);
        asfWriter_->SetVideoFormat(header_.width, header_.height);
    }
    // Set on every start, outside the block above, because a kept writer may get a different flag
    // each time.
    asfWriter_->SetBroadcast(flag);
    // A file that cannot be created still counts as started: the writer then discards
    // what it writes until the recording stops. A path that is not a regular file is
    // refused.
    if (asfWriter_->OpenToFile(path) == -3)
        return false;
    // Set again for each recording, since the one before cleared it at its first key frame.
    asfWaitingForKey_ = true;
    asfOn_ = true;
    return true;
}

bool Player::StopAsfCapture()
{
    std::lock_guard guard(asfLock_);
    if (!asfOn_)
        return false;
    asfOn_ = false;
    if (!asfWriter_)
        return false;
    asfWriter_->Close(); // the writer stays for the next start
    return true;
}

bool Player::AsfCapturing()
{
    std::lock_guard guard(asfLock_);
    return asfOn_;
}

void Player::EndAsfCapture()
{
    std::lock_guard guard(asfLock_);
    asfOn_ = false;
    if (asfWriter_) {
        asfWriter_->Close();
        // Dropping the writer makes the next start configure a new one from the header of that
        // time.
        asfWriter_.reset();
    }
}

void Player::AsfFrameFeed(const uint8_t *record, size_t length)
{
    std::lock_guard guard(asfLock_);
    // The length test comes before ReadDescriptor, which needs a whole descriptor to read.
    if (!asfOn_ || !asfWriter_ || length < format::kDescriptorSize)
        return;
    const format::FrameDescriptor d = format::ReadDescriptor(record);
    // The video length is signed in the file; a frame whose lengths do not fit its
    // record is not recorded.
    const int64_t video = std::max<int64_t>(int32_t(d.videoLength), 0);
    // The sum is made in 64 bits so that large lengths cannot wrap around and pass. With a payload
    // offset of 100, video 900 and sound 50, a record of 1000 bytes is dropped, as 1050 is more.
    if (int64_t(d.PayloadOffset()) + video + d.audioLength > int64_t(length))
        return;
    if (asfWaitingForKey_) {
        // Sound without video does not end the wait either, so the recording opens with a key
        // picture.
        if (video == 0 || d.keyFlag == 0)
            return;
        asfWaitingForKey_ = false;
    }
    // Sound starts right after the video payload.
    const uint8_t *payload = record + d.PayloadOffset();
    // With no video the length is 0 and the sound pointer is the payload itself.
    asfWriter_->WriteFrame(payload, uint32_t(video), payload + video, d.audioLength,
                           d.timestamp, d.keyFlag != 0);
}

int32_t Player::StartNativeCapture(const char *path)
{
    if (!path || !*path || !opened_)
        return QELVANO_ERR_OPEN;
    return native_.Start(path, header_) ? QELVANO_OK : QELVANO_ERR_OPEN;
}

int32_t Player::StopNativeCapture() { return native_.Stop() ? QELVANO_OK : QELVANO_ERR_OPEN; }

void Player::NativeFrameWrite(const uint8_t *record, size_t length)
{
    // This variant counts sound frames too, unlike the stream player's StreamFrameWrite.
    native_.FileFrameWrite(record, length);
}

} // namespace qelvano::player
