/*
 * Carries out the host's controls on a playback engine that another thread may take away at the
 * same moment. Controls work on a copy of the engine pointer from CurrentEngine, taken before
 * controlLock_ where they need that lock. Settings are stored as well as passed on, so that an
 * engine made later gets them through SetupFor. Removal is TakeEngine followed by ShutDown, the
 * second with no lock held. The ASF feed has its own lock and writes nothing before a key frame,
 * while native_ looks after the native recording.
 */
#include "player/player.h"

#include <algorithm>

#include "engine/playback_engine.h"
#include "format/frame_header.h"

namespace qelvano::player {

// resumeState_ starts at normal speed, so that PauseStep has a state to return to before any pause
// has stored one.
Player::Player(int32_t port, int32_t queueReserve)
    : port_(port), resumeState_(kStateNormal), queueReserve_(queueReserve)
{
}

// Does not call ShutDown: an engine has to be taken out and shut down before this runs. A native
// recording still on is ended by the destructor of native_.
Player::~Player() = default;

bool Player::HasEngine() { return CurrentEngine() != nullptr; }

EnginePtr Player::CurrentEngine() const
{
    std::lock_guard guard(engineRefLock_);
    return engine_;
}

void Player::ShutDown(EnginePtr engine)
{
    // The threads are stopped before the hold is dropped, because a control may still have a copy
    // from CurrentEngine. Whichever hold goes last then has no worker left to wait for.
    if (engine)
        engine->Shutdown();
    engine.reset(); // the last hold may be this one: the engine goes here
}

void Player::SetEngineLocked(EnginePtr engine)
{
    // The caller's engineLock_ orders the changes; this second lock covers the pointer alone, so
    // CurrentEngine never waits for the long steps done under engineLock_.
    std::lock_guard guard(engineRefLock_);
    engine_ = std::move(engine);
}

EnginePtr Player::TakeEngineLocked()
{
    std::lock_guard guard(engineRefLock_);
    return std::move(engine_);
}

void Player::SetBufferDepth(int32_t frames)
{
    // Declared before the guard and so released after it: if this turns out to be the last hold,
    // the engine is destroyed with controlLock_ already free.
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    bufferDepth_.store(frames, std::memory_order_relaxed);
    if (engine)
        engine->SetBufferFrames(uint32_t(frames));
}

void Player::SetQueueReserve(int32_t frames)
{
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    queueReserve_.store(frames, std::memory_order_relaxed);
    if (engine)
        engine->SetQueueReserve(uint32_t(frames));
}

void Player::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t user)
{
    // SetupFor reads callback_ and user_ under this same lock, so an engine being made gets either
    // the old pair, and then the new one here, or the new pair at once. engine_ can be read
    // directly because its changes hold this lock too.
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
    // A pointer to the player's own header, not a copy: it is good only as long as the player
    // lives, and shows later changes to header_.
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
    return TakeEngineLocked();
}

void Player::SoundAsChosen(engine::PlaybackEngine &engine) { engine.SetMute(SoundOn() ? 0 : 1); }

void Player::Apply(engine::PlaybackEngine &engine, const ControlStep &step)
{
    // The state goes first and the mute last; Sound::Unchanged matches neither branch and leaves
    // the mute as it is.
    engine.SetPlayState(step.state);
    if (step.resyncClock)
        engine.ResyncClock();
    if (step.sound == Sound::Mute)
        engine.SetMute(1);
    else if (step.sound == Sound::AsChosen)
        SoundAsChosen(engine);
}

namespace {

// Runs op under the control lock when the player has an engine with a video decoder;
// otherwise answers `absent`. The hold on the engine ends after the lock is left.
template <class Op>
int32_t WithDecoder(platform::OrderedMutex &lock, const EnginePtr &engine, int32_t absent, Op &&op)
{
    std::lock_guard guard(lock);
    // The engine was copied before this lock was taken and may have been shut down meanwhile, so
    // the decoder is asked for here, under the lock.
    if (!engine || !engine->HasDecoder())
        return absent;
    return op(*engine);
}

} // namespace

int32_t Player::Pause(bool pause)
{
    return WithDecoder(controlLock_, CurrentEngine(), QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        const int32_t state = e.PlayState();
        // PauseStep gets resumeState_ by reference and may change it, which is why this runs under
        // controlLock_ even when no step is applied.
        const ControlStep step = PauseStep(state, pause, resumeState_);
        if (!pause)
            e.SetBackward(false); // a resume plays forward, from backward play too
        // Must come before Apply: the derived player drops the engine's old frames while the state
        // is still paused.
        if (!pause && state == kStatePaused)
            BeforeResume();
        if (step.state != state || step.resyncClock || step.sound != Sound::Unchanged)
            Apply(e, step);
        return QELVANO_OK;
    });
}

int32_t Player::Fast()
{
    return WithDecoder(controlLock_, CurrentEngine(), QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        // State read, step and Apply share one hold of controlLock_, so of two simultaneous calls
        // the second starts from the state the first one set.
        const int32_t state = e.PlayState();
        const ControlStep step = FastStep(state);
        if (step.state != state || step.sound != Sound::Unchanged)
            Apply(e, step);
        return QELVANO_OK;
    });
}

int32_t Player::Slow()
{
    return WithDecoder(controlLock_, CurrentEngine(), QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        const int32_t state = e.PlayState();
        const ControlStep step = SlowStep(state);
        if (step.state != state || step.sound != Sound::Unchanged)
            Apply(e, step);
        return QELVANO_OK;
    });
}

int32_t Player::OneByOne()
{
    return WithDecoder(controlLock_, CurrentEngine(), QELVANO_ERR_NOT_PLAYING, [&](engine::PlaybackEngine &e) {
        // Sound as chosen first, then the state: the step is heard when sound is on.
        SoundAsChosen(e);
        // The request is in place before the step state is set. Nothing is compared with the
        // present state, so a repeated call asks for another step.
        e.SetStepRequest(engine::kStepRequest);
        e.SetPlayState(OneByOneStep().state);
        return QELVANO_OK;
    });
}

int32_t Player::PlaySound()
{
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    if (!engine || !header_.hasAudio)
        return QELVANO_ERR_NOT_PLAYING;
    // The flag records the choice and SetMute carries it out. Later controls with Sound::AsChosen
    // restore the mute from the flag; a refused call leaves it alone.
    soundOn_.store(true, std::memory_order_relaxed);
    engine->SetMute(0);
    return QELVANO_OK;
}

int32_t Player::StopSound()
{
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    if (!engine || !header_.hasAudio)
        return QELVANO_ERR_NOT_PLAYING;
    soundOn_.store(false, std::memory_order_relaxed);
    engine->SetMute(1);
    return QELVANO_OK;
}

int32_t Player::SetVolume(uint32_t volume)
{
    const EnginePtr engine = CurrentEngine();
    std::lock_guard guard(controlLock_);
    if (!engine || !header_.hasAudio)
        return QELVANO_ERR_NOT_PLAYING;
    // The engine answers 0 for a refusal, which is reported with the same code as a missing
    // engine, and soundOn_ then stays as it was.
    if (engine->SetVolume(volume) == 0)
        return QELVANO_ERR_NOT_PLAYING;
    // A nonzero volume counts as choosing sound. Volume 0 does not clear the flag, so sound that
    // was on remains the choice.
    if (volume != 0)
        soundOn_.store(true, std::memory_order_relaxed);
    return QELVANO_OK;
}

int32_t Player::GetSoundOutput(int32_t *state) const
{
    const EnginePtr engine = CurrentEngine();
    const std::optional<audio::OutputState> output = engine ? engine->SoundOutput() : std::nullopt;
    if (!output)
        return QELVANO_ERR_NOT_PLAYING;
    // A null state is allowed: the result code alone then tells whether there is an output to ask
    // about.
    if (state)
        *state = *output == audio::OutputState::open   ? QELVANO_SOUND_OUTPUT_OPEN
                 : *output == audio::OutputState::lost ? QELVANO_SOUND_OUTPUT_LOST
                                                       : QELVANO_SOUND_OUTPUT_NONE;
    return QELVANO_OK;
}

int32_t Player::Refresh()
{
    const EnginePtr engine = CurrentEngine();
    if (!engine)
        return QELVANO_ERR_NOT_PLAYING;
    engine->Refresh();
    return QELVANO_OK;
}

int32_t Player::CapPic(const char *path)
{
    // The capture holds the engine and no lock of the player: it reads the picture last
    // presented while the decode worker goes on.
    const EnginePtr engine = CurrentEngine();
    if (!engine || !engine->HasDecoder())
        return QELVANO_ERR_NOT_PLAYING;
    return engine->CapPic(path) ? QELVANO_OK : QELVANO_ERR_REFUSED;
}

int32_t Player::SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                               platform::WindowHandle window, bool enabled)
{
    return WithDecoder(controlLock_, CurrentEngine(), QELVANO_ERR_OPEN, [&](engine::PlaybackEngine &e) {
        // The engine answers 1 for success. A refusal gives the same code as a missing decoder, so
        // callers cannot tell the two apart.
        return e.SetDisplayRect(region, source, window, enabled ? 1 : 0) == 1 ? QELVANO_OK
                                                                             : QELVANO_ERR_OPEN;
    });
}

int32_t Player::GetVideoSize(int32_t *width, int32_t *height)
{
    return WithDecoder(controlLock_, CurrentEngine(), QELVANO_ERR_OPEN, [&](engine::PlaybackEngine &e) {
        e.GetVideoSize(width, height);
        return QELVANO_OK;
    });
}

int32_t Player::QueuedFrames()
{
    const EnginePtr engine = CurrentEngine();
    // The -1 keeps a missing engine apart from an empty queue, which is 0.
    return engine ? engine->QueuedFrames() : -1;
}

int32_t Player::PlayState()
{
    // The named play states begin at 1, so 0 cannot be mistaken for one of them.
    return WithDecoder(controlLock_, CurrentEngine(), 0,
                       [](engine::PlaybackEngine &e) { return e.PlayState(); });
}

bool Player::StartAsfCapture(const char *path, int32_t flag)
{
    std::lock_guard guard(asfLock_);
    if (!path || !*path || !opened_ || asfOn_)
        return false;
    // The writer is configured only when it is made. Later starts reuse it with the same formats
    // until EndAsfCapture destroys it, so a new header takes effect only after that.
    if (!asfWriter_) {
        asfWriter_ = asf::CreateAsfWriter();
        if (!asfWriter_)
            return false;
        asfWriter_->SetAudioCodec(header_.audioCodec);
        asfWriter_->SetFourCCValue(header_.videoCodec);
        asfWriter_->SetStreams(header_.hasAudio ? 2 : 1);
        // Kilobits become bytes per second, multiplied before dividing to keep the fraction: 64
        // gives 8000, and 5 gives 625.
        asfWriter_->SetAudioFormat(header_.channels, header_.sampleRate,
                                   uint32_t(header_.audioBitRate) * 1000 / 8);
        asfWriter_->SetVideoFormat(header_.width, header_.height);
    }
    asfWriter_->SetBroadcast(flag);
    // Refused when the file cannot be created or written: a recording that keeps
    // nothing must not pass for one that runs.
    if (asfWriter_->OpenToFile(path) != 0)
        return false;
    asfWaitingForKey_ = true;
    asfOn_ = true;
    return true;
}

int32_t Player::StopAsfCapture()
{
    std::lock_guard guard(asfLock_);
    if (!asfOn_)
        return QELVANO_ERR_OPEN;
    asfOn_ = false;
    if (!asfWriter_)
        return QELVANO_ERR_OPEN;
    asfWriter_->Close(); // the writer stays for the next start
    // Asked after Close, so that an error recorded while closing counts as well.
    return asfWriter_->WriteError() == 0 ? QELVANO_OK : QELVANO_ERR_REFUSED;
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
        // StopAsfCapture may have closed this writer already, so Close has to bear a second call.
        asfWriter_->Close();
        asfWriter_.reset();
    }
}

void Player::AsfFrameFeed(const uint8_t *record, size_t length)
{
    if (!asfOn_.load(std::memory_order_relaxed))
        return; // not recording: every frame read pays no lock
    std::lock_guard guard(asfLock_);
    // Checked again under the lock, since a stop may have come between the first look and this
    // one.
    if (!asfOn_ || !asfWriter_ || length < format::kDescriptorSize)
        return;
    const format::FrameDescriptor d = format::ReadDescriptor(record);
    // The video length is signed in the file; a frame whose lengths do not fit its
    // record is not recorded.
    const int64_t video = std::max<int64_t>(int32_t(d.videoLength), 0);
    // Summed in 64 bits so that large lengths cannot wrap. With a payload offset of 100, video
    // 5000 and audio 300, a record of 5400 bytes passes and one of 5399 is dropped.
    if (int64_t(d.PayloadOffset()) + video + d.audioLength > int64_t(length))
        return;
    // Each start sets this flag, so every file begins with a key video frame; sound ahead of it is
    // dropped too.
    if (asfWaitingForKey_) {
        if (video == 0 || d.keyFlag == 0)
            return;
        asfWaitingForKey_ = false;
    }
    // Sound starts right after the video payload.
    const uint8_t *payload = record + d.PayloadOffset();
    // For a frame without video both pointers are equal and the video length is 0.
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
    // Needs no lock here: native_ takes its own, and returns before locking while no recording is
    // on.
    native_.FileFrameWrite(record, length);
}

} // namespace qelvano::player
