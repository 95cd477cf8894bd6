#include "engine/playback_engine.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio_player.h"
#include "engine/admission.h"
#include "engine/callback_scope.h"
#include "engine/frame_queue.h"
#include "engine/video_decoder.h"
#include "format/stream_header.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"

namespace qelvano::engine {

namespace {

constexpr uint32_t kPollMs = 5;
// The engine thread's wait for the pre-buffer: the push that fills it, the end of the
// stream and a stop wake the wait, so the bound is only a safety net.
constexpr uint32_t kBufferWaitMs = 100;
// The engine thread's wait for the decode worker to take a frame: the worker signals
// each take and its end, and a stop wakes the wait, so the bound is only a safety net.
constexpr uint32_t kTakenWaitMs = 50;
constexpr uint32_t kFrameWaitMs = 1000; // without a video frame this long, sound output stops
constexpr uint32_t kMaxBufferFrames = 200;
constexpr size_t kEngineStackSize = 10240;

struct CallbackValues {
    QELVANO_DecodeCallBack function = nullptr;
    int32_t port = 0;
    int32_t user = 0;
};

// The three parts the engine owns. Host threads borrow them through shared references,
// so that a part the engine thread replaces or releases meanwhile stays whole until the
// borrower is done with it.
struct Parts {
    std::shared_ptr<VideoDecoder> decoder;
    std::shared_ptr<audio::AudioPlayer> audio;
    std::shared_ptr<FrameQueue> queue;

    // The audio player's Close, the decoder's Teardown, then the queue with its frames.
    void Release()
    {
        try {
            if (audio)
                audio->Close();
        } catch (...) {
        }
        try {
            if (decoder)
                decoder->Teardown();
        } catch (...) {
        }
        audio.reset();
        decoder.reset();
        queue.reset();
    }
};

} // namespace

struct PlaybackEngine::State : std::enable_shared_from_this<State> {
    std::atomic<int32_t> surfaceMode{0};
    std::atomic<int32_t> width{352};
    std::atomic<int32_t> height{288};
    std::atomic<int32_t> channels{1};
    std::atomic<int32_t> sampleRate{0};
    std::atomic<platform::WindowHandle> window{0};
    std::atomic<uint32_t> videoCodec{0};
    std::atomic<int32_t> audioCodec{0};
    AdmissionState admission;
    std::atomic<bool> &bufferFilled = admission.bufferFilled;
    std::atomic<uint32_t> &bufferFrames = admission.bufferFrames;
    std::atomic<bool> hasAudio{false};
    std::atomic<bool> run{false};
    // The engine thread's waits, ended early when it is told to stop, when the
    // pre-buffer fills and at the end of the stream.
    platform::Semaphore &wake = admission.wake;
    // Signalled when the queue may have room again, for a pusher waiting after a refusal.
    platform::Semaphore room{0, 1};
    // The reading side has pushed its last frame: play out without the pre-buffer.
    std::atomic<bool> endOfStream{false};
    // The engine thread holds a frame between the queue and the workers.
    std::atomic<bool> holding{false};
    // Serialises ClearQueue, which moves the queue and the decoder to a new serial.
    platform::Mutex clearLock;

    // Serialises Create, Start, StopDecoding, Reconfigure and the release of parts.
    // Never taken on a worker thread, and not held while the engine thread is waited for.
    platform::Mutex control;
    // Guards the part references (held only to copy or swap them).
    mutable platform::Mutex partsLock;
    Parts parts;

    platform::Mutex threadLock;
    std::unique_ptr<platform::Thread> thread;
    std::atomic<platform::ThreadId> threadId{0};
    std::unique_ptr<platform::Thread> reaper;

    platform::Mutex settingsLock;
    CallbackValues callback;
    std::optional<int> mute;
    std::optional<uint32_t> volume;

    // --- parts -------------------------------------------------------------------

    std::shared_ptr<VideoDecoder> Decoder() const
    {
        std::lock_guard guard(partsLock);
        return parts.decoder;
    }
    std::shared_ptr<audio::AudioPlayer> Audio() const
    {
        std::lock_guard guard(partsLock);
        return parts.audio;
    }
    std::shared_ptr<FrameQueue> Queue() const
    {
        std::lock_guard guard(partsLock);
        return parts.queue;
    }
    Parts TakeParts()
    {
        std::lock_guard guard(partsLock);
        return std::exchange(parts, Parts{});
    }

    audio::WaveFormat Format() const { return audio::PcmFormat(channels, sampleRate); }

    CallbackValues Callback()
    {
        std::lock_guard guard(settingsLock);
        return callback;
    }

    std::shared_ptr<VideoDecoder> NewDecoder()
    {
        auto decoder = std::make_shared<VideoDecoder>();
        if (const auto queue = Queue())
            decoder->SetSerial(queue->Serial());
        const CallbackValues cb = Callback();
        decoder->SetDecodeCallBack(cb.function, cb.port, cb.user);
        decoder->SetBufferFrames(int32_t(bufferFrames.load()));
        // The sound follows the pictures' clock.
        decoder->SetAnchorListener([weak = weak_from_this()](uint32_t clockMs, uint32_t timestamp) {
            if (const auto self = weak.lock())
                if (const auto audio = self->Audio())
                    audio->FollowPresentation(clockMs, timestamp);
        });
        return decoder;
    }

    std::shared_ptr<audio::AudioPlayer> NewAudio()
    {
        auto player = std::make_shared<audio::AudioPlayer>();
        const CallbackValues cb = Callback();
        player->SetDecodeCallBack(cb.function, cb.port, cb.user);
        return player;
    }

    // The host's last mute and volume, for an audio player made after they were set.
    void ApplySound(audio::AudioPlayer &player)
    {
        std::optional<int> m;
        std::optional<uint32_t> v;
        {
            std::lock_guard guard(settingsLock);
            m = mute;
            v = volume;
        }
        if (v)
            player.SetVolume(*v);
        if (m)
            player.SetMute(*m);
    }

    // --- threads -----------------------------------------------------------------

    bool OnEngineThread() const { return threadId != 0 && threadId == platform::CurrentThreadId(); }

    // A worker of this engine: the decode worker, or a thread running this engine's
    // decode callback (the audio worker).
    bool OnWorkerThread() const
    {
        if (const auto decoder = Decoder(); decoder && decoder->OnWorkerThread())
            return true;
        const CallbackValues cb = const_cast<State *>(this)->Callback();
        return cb.function && CallbackPort() == cb.port;
    }

    bool RunThread()
    {
        std::lock_guard guard(threadLock);
        if (thread && !thread->Ended())
            return true;
        thread.reset();
        while (wake.Wait(0)) {
        }
        run = true;
        platform::ThreadOptions options;
        options.stackSize = kEngineStackSize;
        options.suspended = true;
        thread = platform::Thread::Create([this] { EngineThread(); }, options);
        if (!thread) {
            run = false;
            return false;
        }
        threadId = thread->Id();
        thread->Resume();
        return true;
    }

    // Clears run and wakes the engine thread wherever it waits.
    void TellThreadStop(const std::shared_ptr<FrameQueue> &queue, const std::shared_ptr<VideoDecoder> &decoder)
    {
        run = false;
        wake.Signal();
        if (queue)
            queue->Wake();
        if (decoder)
            decoder->WakeTakenWaiter();
    }

    // Clears run, wakes the thread and waits for it. Not on the engine thread.
    void StopThread(const std::shared_ptr<FrameQueue> &queue, const std::shared_ptr<VideoDecoder> &decoder)
    {
        TellThreadStop(queue, decoder);
        std::unique_ptr<platform::Thread> ending;
        {
            std::lock_guard guard(threadLock);
            ending = std::move(thread);
        }
        ending.reset(); // waits for it
        threadId = 0;
    }

    void Teardown()
    {
        if (OnEngineThread()) {
            // A failed Reconfigure: the thread ends after this pass.
            run = false;
            TakeParts().Release();
            return;
        }
        if (OnWorkerThread()) {
            TeardownLater();
            return;
        }
        StopThread(Queue(), Decoder());
        TakeParts().Release();
    }

    // Teardown asked for on a worker thread, which the teardown must wait for: every
    // thread is told to stop and the parts leave the engine at once; a short-lived
    // thread waits for the engine thread and the workers and releases the parts.
    void TeardownLater()
    {
        Parts taken = TakeParts();
        TellThreadStop(taken.queue, taken.decoder);
        if (taken.decoder && taken.decoder->OnWorkerThread())
            taken.decoder->Stop(); // does not wait for itself
        std::lock_guard guard(threadLock);
        platform::ThreadOptions options;
        options.suspended = true;
        auto body = [self = shared_from_this(), taken = std::move(taken)]() mutable {
            self->StopThread(taken.queue, taken.decoder);
            taken.Release();
            std::lock_guard reaperGuard(self->threadLock);
            self->reaper.reset(); // ends on its own (a thread does not wait for itself)
        };
        std::unique_ptr<platform::Thread> fresh = platform::Thread::Create(std::move(body), options);
        if (!fresh)
            return; // no thread: the parts are released with the last reference to them
        reaper = std::move(fresh);
        reaper->Resume();
    }

    // --- the engine thread -------------------------------------------------------

    bool WorkersBusy()
    {
        if (const auto a = Audio(); a && a->Pending() > 1)
            return true;
        const auto d = Decoder();
        return d && d->Pending() > 1;
    }

    // A polling step of the engine thread.
    void Nap() { wake.Wait(kPollMs); }

    void WaitForRoom()
    {
        const auto d = Decoder();
        if (d && d->Pending() > 1)
            d->WaitTaken(kTakenWaitMs);
        else
            Nap();
    }

    void StopSoundOutput()
    {
        if (const auto a = Audio())
            a->StopOutput();
    }

    void EngineThread()
    {
        try {
            EngineLoop();
        } catch (...) {
            // Nothing is thrown on purpose; if it is, the thread ends and the process
            // goes on.
        }
    }

    void EngineLoop()
    {
        bool first = true;
        while (run) {
            if (!bufferFilled && !endOfStream) {
                first = true;
                wake.Wait(kBufferWaitMs);
                continue;
            }
            const std::shared_ptr<FrameQueue> queue = Queue();
            if (!queue)
                return;
            if (!queue->WaitFrame(kFrameWaitMs)) {
                StopSoundOutput();
                Nap();
                continue;
            }
            if (!run)
                return;
            // At most two frames wait in each worker: woken when the decode worker takes
            // a frame; the sound worker's count is polled every 5 ms.
            while (run && WorkersBusy())
                WaitForRoom();
            if (!run)
                return;
            holding = true;
            uint32_t popSerial = 0;
            format::FrameNodePtr node = queue->Pop(&popSerial);
            room.Signal();
            if (!node) {
                holding = false;
                Nap();
                continue;
            }
            if (const std::span<const uint8_t> header = node->EmbeddedHeader(); !header.empty())
                if (!Reconfigure(header)) {
                    holding = false;
                    continue; // the node and its sound frames are discarded
                }
            if (hasAudio)
                DeliverAudio(*node, first);
            if (first)
                node->flags = format::kFrameResync;
            if (const auto decoder = Decoder())
                decoder->Post(std::move(node), popSerial);
            node.reset();
            holding = false;
            first = false;
            if (queue->Count() == 0 && bufferFrames > 0 && !endOfStream) {
                bufferFilled = false;
                first = true;
                StopSoundOutput();
            }
        }
    }

    // The sound frames attached to a video node, oldest first. The chain is stored
    // newest first: it is turned round in place, so that handing it over allocates
    // nothing.
    void DeliverAudio(format::FrameNode &video, bool first)
    {
        format::FrameNodePtr oldest;
        for (format::FrameNodePtr sound = std::move(video.next); sound;) {
            format::FrameNodePtr older = std::move(sound->next);
            sound->next = std::move(oldest);
            oldest = std::move(sound);
            sound = std::move(older);
        }
        const auto player = Audio();
        while (oldest) {
            format::FrameNodePtr newer = std::move(oldest->next);
            if (first)
                oldest->flags = format::kFrameResync;
            if (player)
                player->Post(std::move(oldest)); // a refused frame is freed
            oldest = std::move(newer);
        }
    }

    // Follows a StreamHeader embedded in a frame. False (everything torn down) when the
    // new codecs cannot be made.
    bool Reconfigure(std::span<const uint8_t> bytes)
    {
        const format::StreamHeader header = format::ParseStreamHeader(bytes);
        if (const auto decoder = Decoder(); decoder && videoCodec != header.videoCodec)
            LetWorkerFinish(*decoder);
        bool ok = true;
        {
            std::lock_guard guard(control);
            ok = ReconfigureLocked(header);
        }
        if (!ok)
            Teardown();
        return ok;
    }

    // The frames already posted to a decoder that is to be torn down are played first,
    // unless the worker is held (paused, stepping) or stops.
    void LetWorkerFinish(VideoDecoder &decoder)
    {
        while (run && decoder.Running() && !decoder.Idle()) {
            const int32_t state = decoder.PlayState();
            if (state == kPaused || state == kSingleStep)
                return;
            decoder.WaitTaken(kPollMs);
        }
    }

    bool ReconfigureLocked(const format::StreamHeader &header)
    {
        // Video: a new size alone is followed by the decode worker itself.
        std::shared_ptr<VideoDecoder> decoder = Decoder();
        if (decoder && videoCodec == header.videoCodec) {
            width = header.width;
            height = header.height;
        } else {
            if (decoder) {
                try {
                    decoder->Teardown();
                } catch (...) {
                }
            } else {
                decoder = NewDecoder();
                std::lock_guard guard(partsLock);
                parts.decoder = decoder;
            }
            width = header.width;
            height = header.height;
            videoCodec = header.videoCodec;
            // A code no decoder reads comes from a damaged header far more often than
            // from a recorder: its pictures are discarded by the stopped decoder until a
            // header names a known codec again, and the sound plays on.
            if (format::DecodableVideo(videoCodec) &&
                (decoder->Init(window, surfaceMode, videoCodec, width, height) != 0 ||
                 decoder->Start() != 0))
                return false;
        }
        // Sound: a change of channels or sample rate alone is not acted on.
        const bool sound = header.hasAudio != 0;
        if (sound == hasAudio && int32_t(header.audioCodec) == audioCodec)
            return true;
        hasAudio = sound;
        std::shared_ptr<audio::AudioPlayer> player = Audio();
        if (!sound) {
            {
                std::lock_guard guard(partsLock);
                parts.audio.reset();
            }
            if (player)
                player->Close();
            return true;
        }
        channels = header.channels;
        sampleRate = int32_t(header.sampleRate);
        audioCodec = header.audioCodec;
        if (!player) {
            player = NewAudio();
            std::lock_guard guard(partsLock);
            parts.audio = player;
        } else {
            player->Close();
        }
        const audio::WaveFormat format = Format();
        if (player->Init(window, &format, audioCodec) != 0 || player->Start() != 0)
            return false;
        ApplySound(*player);
        return true;
    }

    int Push(const uint8_t *record, uint32_t length, bool discontinuity, bool blocking, bool video)
    {
        const std::shared_ptr<FrameQueue> queue = Queue();
        return Admit(queue.get(), admission, record, length, discontinuity, blocking, video);
    }
};

PlaybackEngine::PlaybackEngine() : state_(std::make_shared<State>()) {}

PlaybackEngine::~PlaybackEngine()
{
    state_->Teardown();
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
    state_->room.Signal();
}

bool PlaybackEngine::HasRoom() const
{
    const auto queue = state_->Queue();
    return engine::HasRoom(queue.get(), state_->admission);
}

bool PlaybackEngine::WaitForRoom(uint32_t timeoutMs) { return state_->room.Wait(timeoutMs); }

void PlaybackEngine::WakeRoomWaiter()
{
    state_->room.Signal();
    if (const auto decoder = state_->Decoder())
        decoder->WakeFinishedWaiter();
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
            std::lock_guard parts(s.partsLock);
            s.parts.decoder = made.decoder;
            s.parts.queue = made.queue;
        }
        ok = made.decoder->Init(s.window, s.surfaceMode, s.videoCodec, width, height) == 0;
        if (ok && s.hasAudio) {
            made.audio = s.NewAudio();
            {
                std::lock_guard parts(s.partsLock);
                s.parts.audio = made.audio;
            }
            const audio::WaveFormat format = s.Format();
            ok = made.audio->Init(s.window, &format, s.audioCodec) == 0;
            if (ok)
                s.ApplySound(*made.audio);
        }
    }
    if (ok)
        return 0;
    s.Teardown();
    return -1;
}

void PlaybackEngine::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user)
{
    State &s = *state_;
    {
        std::lock_guard guard(s.settingsLock);
        s.callback = {callback, port, user};
    }
    if (const auto decoder = s.Decoder())
        decoder->SetDecodeCallBack(callback, port, user);
    if (const auto player = s.Audio())
        player->SetDecodeCallBack(callback, port, user);
}

int PlaybackEngine::ClearQueue()
{
    State &s = *state_;
    s.endOfStream = false;
    // Frames taken out before the clear (also those the workers hold) are stale: the
    // decoder takes only frames of the queue's next serial from now on.
    std::lock_guard guard(s.clearLock);
    const auto queue = s.Queue();
    if (!queue)
        return 0;
    if (const auto decoder = s.Decoder())
        decoder->SetSerial(queue->Serial() + 1);
    queue->Clear();
    s.room.Signal();
    return 0;
}

int PlaybackEngine::SetBufferFrames(uint32_t count)
{
    State &s = *state_;
    const uint32_t depth = std::min(count, kMaxBufferFrames);
    s.bufferFrames = depth;
    if (const auto decoder = s.Decoder())
        decoder->SetBufferFrames(int32_t(depth));
    if (depth == 0) {
        s.bufferFilled = true;
        s.wake.Signal();
    } else {
        const auto queue = s.Queue();
        if (!queue || queue->Count() < depth)
            s.bufferFilled = false;
    }
    s.room.Signal();
    return 1;
}

int PlaybackEngine::Start()
{
    State &s = *state_;
    bool ok;
    {
        std::lock_guard guard(s.control);
        s.endOfStream = false;
        const auto decoder = s.Decoder();
        ok = decoder && (!format::DecodableVideo(s.videoCodec) || decoder->Start() == 0);
        if (ok && s.hasAudio) {
            const auto player = s.Audio();
            ok = player && player->Start() == 0;
        }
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
    const auto decoder = s.Decoder();
    const auto player = s.Audio();
    if (s.OnWorkerThread()) {
        // On a worker: nothing here may wait for it. The decode worker stops itself; the
        // audio worker's own stop is left to the caller's Stop or close.
        if (decoder)
            decoder->Stop();
        return 0;
    }
    std::lock_guard guard(s.control);
    if (decoder)
        decoder->Stop();
    if (player && s.hasAudio)
        player->StopThread(playOut);
    return 0;
}

void PlaybackEngine::EndOfStream()
{
    state_->endOfStream = true;
    state_->wake.Signal();
}

bool PlaybackEngine::Drained() const
{
    // Read in the order frames travel, so that a frame moving on is never missed.
    const State &s = *state_;
    const auto queue = s.Queue();
    if (queue && queue->Count() > 0)
        return false;
    if (s.holding)
        return false;
    if (const auto decoder = s.Decoder(); decoder && !decoder->Idle())
        return false;
    if (const auto player = s.Audio(); player && !player->Idle())
        return false;
    return true;
}

bool PlaybackEngine::WaitDrained(uint32_t timeoutMs)
{
    if (Drained())
        return true;
    const State &s = *state_;
    const auto decoder = s.Decoder();
    if (decoder && !s.hasAudio)
        decoder->WaitFinished(timeoutMs);
    else
        platform::Sleep(std::min(timeoutMs, kPollMs));
    return Drained();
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
    const int64_t count = queue ? queue->Count() : 0;
    const uint32_t depth = state_->bufferFrames;
    if (depth == 0)
        return int32_t(count);
    return int32_t(std::max<int64_t>(count - depth, 0));
}

bool PlaybackEngine::HasDecoder() const
{
    return state_->Decoder() != nullptr;
}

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

int PlaybackEngine::SetMute(int mute)
{
    State &s = *state_;
    {
        std::lock_guard guard(s.settingsLock);
        s.mute = mute;
    }
    const auto player = s.Audio();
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
