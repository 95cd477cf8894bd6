// The engine's operations, as the players call them.
#include "engine/playback_engine.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/engine_state.h"
#include "platform/callback_scope.h"
#include "platform/clock.h"
#include "platform/unwind.h"

namespace qelvano::engine {

namespace {

// Carries the players' calls to one shared State and the parts it holds: decoder, frame queue and
// audio player. Window, sound and callback settings are stored in the State before they go to any
// part that exists, so they may be set before Create. Create builds the parts and Start sets them
// running; when either fails, it tears everything down. The feeder wake-up serves a reading side
// that waits for room or for the drain, the engine wake-up serves the engine thread. Parts may be
// absent at any time, so operations fetch and test them on each call.
constexpr uint32_t kMaxBufferFrames = 200;

} // namespace

// --- the operations ---------------------------------------------------------------------

PlaybackEngine::PlaybackEngine() : state_(std::make_shared<State>()) {}

PlaybackEngine::~PlaybackEngine() { Shutdown(); }

void PlaybackEngine::Shutdown()
{
    State &s = *state_;
    // The exchange lets one caller through to Teardown. A later or concurrent call, the
    // destructor's included, returns at once and does not wait for the first to finish.
    if (s.shutDown.exchange(true))
        return;
    s.Teardown();
}

int PlaybackEngine::SetWindow(platform::WindowHandle window, int32_t surfaceMode)
{
    State &s = *state_;
    s.window = window;
    s.surfaceMode = surfaceMode;
    if (const auto decoder = s.Decoder())
        decoder->SetWindow(window);
    if (const auto player = s.Audio()) {
        const audio::WaveFormat format = s.Format();
        player->SetWindow(window, &format);
    }
    return 1;
}

void PlaybackEngine::SetQueueReserve(uint32_t count)
{
    state_->admission.queueReserve = count;
    // A larger reserve can make room in a full queue without any frame leaving it, so a waiting
    // feeder has to be told to look again.
    state_->signals->feeder.Notify(kWakeQueueRoom);
}

bool PlaybackEngine::HasRoom() const { return state_->HasRoom(); }

bool PlaybackEngine::WaitForRoom(uint32_t timeoutMs)
{
    State &s = *state_;
    // The ticket is taken before the conditions are read. Taken after them, a notification falling
    // between the test and the Wait could be missed.
    const platform::WakeUp::Ticket ticket = s.signals->feeder.Prepare(kWakeQueueRoom);
    // The exchange uses up a poke that came before this wait began. A poke returns true without
    // any test of the queue, so true is no promise of room and the caller's push can still be
    // refused.
    if (s.feederPoked.exchange(false) || s.RefillRoom())
        return true;
    return s.signals->feeder.Wait(ticket, timeoutMs);
}

void PlaybackEngine::WakeRoomWaiter()
{
    // The flag is set before the notification, so that a feeder not yet waiting still finds it on
    // its next wait.
    state_->feederPoked = true;
    state_->signals->feeder.Notify();
}

void PlaybackEngine::SetStreamInfo(const StreamInfo &info)
{
    State &s = *state_;
    s.width = info.width;
    s.height = info.height;
    s.hasAudio = info.hasAudio;
    s.channels = info.channels;
    s.sampleRate = info.sampleRate;
    s.videoCodec = info.videoCodec;
    s.audioCodec = info.audioCodec;
}

int PlaybackEngine::Create(int32_t width, int32_t height)
{
    State &s = *state_;
    bool ok = true;
    {
        std::lock_guard guard(s.control);
        Parts made;
        made.decoder = s.NewDecoder();
        made.queue = std::make_shared<FrameQueue>();
        {
            // The parts are published before Init, so that the Teardown after a failed Init finds
            // them. partsLock covers only the pointer writes; Init runs outside it, and other
            // threads can fetch the parts meanwhile.
            std::lock_guard parts(s.partsLock);
            s.parts.decoder = made.decoder;
            s.parts.queue = made.queue;
            // Counted under the same lock as the change, so that one generation number stands for
            // one set of parts.
            ++s.partsGeneration;
        }
        ok = made.decoder->Init(s.window, s.surfaceMode, s.videoCodec, width, height) == 0;
        // The audio player is made only once the decoder has initialised; a silent stream succeeds
        // without one.
        if (ok && s.hasAudio) {
            made.audio = s.NewAudio();
            {
                std::lock_guard parts(s.partsLock);
                s.parts.audio = made.audio;
                ++s.partsGeneration;
            }
            const audio::WaveFormat format = s.Format();
            ok = made.audio->Init(s.window, &format, s.audioCodec) == 0;
            if (ok)
                s.ApplySound(*made.audio);
        }
    }
    if (ok)
        return 0;
    // Reached after the block above has released the control lock.
    s.Teardown();
    return -1;
}

void PlaybackEngine::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user)
{
    State &s = *state_;
    {
        // Callback, port and user change together under the lock, so that a reader holding it
        // never sees a mix of old and new. The parts are called after it is released.
        std::lock_guard guard(s.settingsLock);
        s.callback = {callback, port, user};
    }
    if (const auto decoder = s.Decoder())
        decoder->SetDecodeCallBack(callback, port, user);
    if (const auto player = s.Audio())
        player->SetDecodeCallBack(callback, port, user);
}

int PlaybackEngine::ClearQueue(bool seek, SeekTarget target)
{
    State &s = *state_;
    s.endOfStream = false;
    s.endDue = false;
    // Frames taken out before the clear (also those the workers hold) are stale: the
    // decoder takes only frames of the queue's next serial from now on.
    std::lock_guard guard(s.clearLock);
    const auto queue = s.Queue();
    if (!queue)
        return 0;
    // The decoder learns the new serial before the queue reaches it. With the queue at 4 it is
    // told 5, then Clear makes the queue 5: a frame popped earlier carries 4 and is stale.
    // clearLock keeps the pair together; two overlapping clears could otherwise both announce 5
    // while the queue went on to 6.
    if (const auto decoder = s.Decoder())
        decoder->SetSerial(queue->Serial() + 1, seek, target);
    queue->Clear();
    if (seek)
        s.handOverNext = true;
    s.signals->feeder.Notify(kWakeQueueRoom);
    s.signals->engine.Notify(kWakeBuffer);
    return 0;
}

int PlaybackEngine::SetBufferFrames(uint32_t count)
{
    State &s = *state_;
    // A count of 500 is stored as 200, and the decoder gets the same limited value.
    const uint32_t depth = std::min(count, kMaxBufferFrames);
    s.bufferFrames = depth;
    if (const auto decoder = s.Decoder())
        decoder->SetBufferFrames(int32_t(depth));
    if (depth == 0) {
        s.bufferFilled = true;
    } else {
        const auto queue = s.Queue();
        // Filling starts again only when the queue is shorter than the new depth: with depth 50,
        // 30 queued frames clear the flag, while 80 leave it as it was.
        if (!queue || queue->Count() < depth)
            s.bufferFilled = false;
    }
    s.signals->engine.Notify(kWakeBuffer);
    // The queue's limit includes the buffer depth, so a greater depth can give a waiting feeder
    // room.
    s.signals->feeder.Notify(kWakeQueueRoom);
    return 1;
}

int PlaybackEngine::Start()
{
    State &s = *state_;
    bool ok;
    {
        std::lock_guard guard(s.control);
        const auto decoder = s.Decoder();
        // A codec that cannot be decoded leaves the decode worker unstarted but does not fail
        // Start; a missing decoder does.
        ok = decoder && (!format::DecodableVideo(s.videoCodec) || decoder->Start() == 0);
        if (ok && s.hasAudio) {
            const auto player = s.Audio();
            ok = player && player->Start() == 0;
        }
        // The engine thread comes last, once the workers it hands frames to have started.
        ok = ok && s.RunThread();
    }
    if (ok)
        return 0;
    s.Teardown();
    return -1;
}

int PlaybackEngine::StopDecoding(const std::atomic<bool> *playOut)
{
    State &s = *state_;
    // The workers stop decoding without ending, so that nothing here waits for them (they
    // may be in a host callback); the sound already written is played out first.
    if (const auto decoder = s.Decoder())
        decoder->Halt();
    // A worker's own callback must not wait here for sound to play out, since that would hold up
    // the worker itself.
    if (s.OnWorkerThread())
        return 0;
    if (const auto player = s.Audio(); player && s.hasAudio) {
        // Without playOut the player gets a flag that is already false, so it stops without
        // playing out. Being static, the flag stays valid after this call returns.
        static const std::atomic<bool> noPlayOut{false};
        player->PlayOutAndStop(playOut ? *playOut : noPlayOut);
    }
    return 0;
}

void PlaybackEngine::PlayOutSound(const std::atomic<bool> &playOut)
{
    State &s = *state_;
    if (const auto player = s.Audio(); player && s.hasAudio && !s.OnWorkerThread())
        player->PlayOutAndStop(playOut);
}

void PlaybackEngine::EndOfStream()
{
    state_->endOfStream = true;
    // Both flags are set before the notification, so that the woken engine thread finds them.
    // Drained stays false while endDue is set and the engine thread runs.
    state_->endDue = true;
    state_->signals->engine.Notify(kWakeBuffer);
}

bool PlaybackEngine::PresentedTime(uint32_t &timestamp) const
{
    const auto decoder = state_->Decoder();
    return decoder && decoder->PresentedTime(timestamp);
}

bool PlaybackEngine::Drained() const
{
    // Read in the order frames travel, so that a frame moving on is never missed.
    const State &s = *state_;
    const auto queue = s.Queue();
    if (queue && queue->Count() > 0)
        return false;
    // The end, while the engine thread is there to hand it to the decoder.
    if (s.holding || (s.endDue && queue && s.run))
        return false;
    // A missing decoder or audio player counts as finished.
    if (const auto decoder = s.Decoder(); decoder && !decoder->Idle())
        return false;
    if (const auto player = s.Audio(); player && !player->Idle())
        return false;
    return true;
}

bool PlaybackEngine::WaitDrained(uint32_t timeoutMs)
{
    State &s = *state_;
    const platform::WakeUp::Ticket ticket = s.signals->feeder.Prepare(kWakeWorkerIdle);
    if (Drained())
        return true;
    // Tested after Drained, so a poke is not used up when the answer is already true.
    if (s.feederPoked.exchange(false))
        return false;
    // The wait's own result is not enough: a poke, or one worker finishing before the other, also
    // ends it. The state is read again, and false may come before the time-out.
    s.signals->feeder.Wait(ticket, timeoutMs);
    return Drained();
}

PlaybackEngine::FeedResult PlaybackEngine::Feed(const uint8_t *record, uint32_t length,
                                                bool discontinuity, bool blocking, bool video)
{
    State &s = *state_;
    // This view is read without a lock, which is why two feeders must not call Feed at the same
    // time.
    const Parts &p = s.feederView.Of(s);
    if (!p.decoder || !p.queue)
        return FeedResult::kGone;
    // Runs before the room test, so also for a push that is then refused.
    s.StreamGoesOn();
    if (!engine::HasRoom(p.queue.get(), s.admission)) {
        // A caller that does not block drops the frame, leaving a gap in that kind alone: a
        // refused video frame marks videoResync and leaves audioResync untouched.
        if (!blocking)
            (video ? s.admission.videoResync : s.admission.audioResync) = true;
        return FeedResult::kNoRoom;
    }
    // Room was tested above, so a refusal by Admit is reported as lack of memory.
    return Admit(p.queue.get(), s.admission, record, length, discontinuity, blocking, video)
               ? FeedResult::kAccepted
               : FeedResult::kNoMemory;
}

int PlaybackEngine::PushVideo(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking)
{
    return state_->Push(record, length, discontinuity, blocking, true);
}

int PlaybackEngine::PushAudio(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking)
{
    return state_->Push(record, length, discontinuity, blocking, false);
}

int32_t PlaybackEngine::QueuedFrames() const
{
    const auto queue = state_->Queue();
    // Signed 64 bits keep the subtraction below from wrapping: 30 queued with depth 50 gives -20,
    // raised to 0, and 80 gives 30.
    const int64_t count = queue ? queue->Count() : 0;
    const uint32_t depth = state_->bufferFrames;
    if (depth == 0)
        return int32_t(count);
    return int32_t(std::max<int64_t>(count - depth, 0));
}

bool PlaybackEngine::HasDecoder() const { return state_->Decoder() != nullptr; }

int32_t PlaybackEngine::PlayState() const
{
    const auto decoder = state_->Decoder();
    return decoder ? decoder->PlayState() : kNormal;
}

void PlaybackEngine::SetPlayState(int32_t state)
{
    if (const auto decoder = state_->Decoder())
        decoder->SetPlayState(state);
}

void PlaybackEngine::SetStepRequest(int32_t request)
{
    if (const auto decoder = state_->Decoder())
        decoder->SetStepRequest(request);
}

void PlaybackEngine::ResyncClock()
{
    if (const auto decoder = state_->Decoder())
        decoder->ResyncClock();
}

void PlaybackEngine::SetReviewSource(std::shared_ptr<ReviewSource> source)
{
    State &s = *state_;
    {
        std::lock_guard guard(s.settingsLock);
        // Copied here, because the State keeps its reference for later; the parameter itself is
        // moved to the decoder afterwards.
        s.reviewSource = source;
    }
    if (const auto decoder = s.Decoder())
        decoder->SetReviewSource(std::move(source));
}

void PlaybackEngine::SetReviewBudget(uint64_t bytes)
{
    State &s = *state_;
    s.reviewBudget = bytes;
    if (const auto decoder = s.Decoder())
        decoder->SetReviewBudget(bytes);
}

void PlaybackEngine::StepBack()
{
    if (const auto decoder = state_->Decoder())
        decoder->StepBack();
}

void PlaybackEngine::SetBackward(bool on)
{
    if (const auto decoder = state_->Decoder())
        decoder->SetBackward(on);
}

bool PlaybackEngine::Backward() const
{
    const auto decoder = state_->Decoder();
    return decoder && decoder->Backward();
}

uint64_t PlaybackEngine::ReviewCacheUsed() const
{
    const auto decoder = state_->Decoder();
    return decoder ? decoder->ReviewCacheUsed() : 0;
}

void PlaybackEngine::SetScanRate(uint32_t multiple)
{
    state_->scanRate = multiple;
    if (const auto decoder = state_->Decoder())
        decoder->SetScanRate(multiple);
}

void PlaybackEngine::ResumeDecoding()
{
    if (const auto decoder = state_->Decoder())
        decoder->Resume();
}

int PlaybackEngine::SetMute(int mute)
{
    State &s = *state_;
    {
        std::lock_guard guard(s.settingsLock);
        s.mute = mute;
    }
    const auto player = s.Audio();
    // 0 without a player does not mean the setting was lost: it is already stored above.
    return player ? player->SetMute(mute) : 0;
}

int PlaybackEngine::SetVolume(uint32_t volume)
{
    State &s = *state_;
    {
        std::lock_guard guard(s.settingsLock);
        s.volume = volume;
        s.mute = 0; // the audio player's SetVolume unmutes
    }
    const auto player = s.Audio();
    return player ? player->SetVolume(volume) : 0;
}

std::optional<audio::OutputState> PlaybackEngine::SoundOutput() const
{
    const auto player = state_->Audio();
    if (!player)
        return std::nullopt;
    return player->Output();
}

int PlaybackEngine::Refresh()
{
    const auto decoder = state_->Decoder();
    return decoder ? decoder->Refresh() : 0;
}

int PlaybackEngine::SetDisplayRect(int32_t region, const QELVANO_RECT *source,
                                   platform::WindowHandle window, int32_t enabled)
{
    const auto decoder = state_->Decoder();
    return decoder ? decoder->SetDisplayRect(region, source, window, enabled) : 0;
}

int PlaybackEngine::GetVideoSize(int32_t *width, int32_t *height)
{
    const auto decoder = state_->Decoder();
    // Without a decoder the caller's width and height are left unwritten.
    return decoder ? decoder->GetVideoSize(width, height) : 1;
}

int PlaybackEngine::CapPic(const char *path)
{
    const auto decoder = state_->Decoder();
    if (!decoder || !path || !*path)
        return 0;
    return decoder->CapPic(path);
}

} // namespace qelvano::engine
