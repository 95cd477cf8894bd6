// The engine's parts and the life of its threads: who holds the decoder, the audio
// player and the queue, and how the engine thread is started, stopped and waited for.
#include <mutex>
#include <utility>

#include "platform/callback_scope.h"
#include "engine/engine_state.h"
#include "platform/unwind.h"

namespace qelvano::engine {

namespace {

constexpr size_t kEngineStackSize = 10240;

} // namespace

void Parts::Release()
{
    try {
        if (audio)
            audio->Close();
    } catch (...) {
        if (platform::UnwindingThread())
            throw;
    }
    try {
        if (decoder)
            decoder->Teardown();
    } catch (...) {
        if (platform::UnwindingThread())
            throw;
    }
    audio.reset();
    decoder.reset();
    queue.reset();
}

PlaybackEngine::State::State() : signals(std::make_shared<EngineSignals>())
{
    admission.wake = &signals->engine;
}

std::shared_ptr<VideoDecoder> PlaybackEngine::State::Decoder() const
{
    std::lock_guard guard(partsLock);
    return parts.decoder;
}

std::shared_ptr<audio::AudioPlayer> PlaybackEngine::State::Audio() const
{
    std::lock_guard guard(partsLock);
    return parts.audio;
}

std::shared_ptr<FrameQueue> PlaybackEngine::State::Queue() const
{
    std::lock_guard guard(partsLock);
    return parts.queue;
}

Parts PlaybackEngine::State::TakeParts()
{
    std::lock_guard guard(partsLock);
    ++partsGeneration;
    return std::exchange(parts, Parts{});
}

const Parts &PlaybackEngine::State::PartsView::Of(const State &state)
{
    if (state.partsGeneration.load(std::memory_order_acquire) != generation) {
        // The parts the view held go after the lock: the view may hold the last reference
        // to a part taken out meanwhile (a failed start), and a frame queue's end takes its
        // own lock, which ranks above this leaf.
        Parts old;
        {
            std::lock_guard guard(state.partsLock);
            old = std::exchange(parts, state.parts);
            generation = state.partsGeneration.load(std::memory_order_relaxed);
        }
    }
    return parts;
}

CallbackValues PlaybackEngine::State::Callback()
{
    std::lock_guard guard(settingsLock);
    return callback;
}

std::shared_ptr<VideoDecoder> PlaybackEngine::State::NewDecoder()
{
    auto decoder = std::make_shared<VideoDecoder>();
    decoder->SetSignals(signals);
    if (const auto queue = Queue())
        decoder->SetSerial(queue->Serial());
    const CallbackValues cb = Callback();
    decoder->SetDecodeCallBack(cb.function, cb.port, cb.user);
    decoder->SetBufferFrames(int32_t(bufferFrames.load()));
    std::shared_ptr<ReviewSource> source;
    {
        std::lock_guard guard(settingsLock);
        source = reviewSource;
    }
    decoder->SetReviewSource(std::move(source));
    decoder->SetReviewBudget(reviewBudget);
    decoder->SetScanRate(scanRate);
    // The sound follows the pictures' clock.
    decoder->SetAnchorListener([weak = weak_from_this()](uint32_t clockMs, uint32_t timestamp) {
        if (const auto self = weak.lock())
            if (const auto audio = self->Audio())
                audio->FollowPresentation(clockMs, timestamp);
    });
    return decoder;
}

std::shared_ptr<audio::AudioPlayer> PlaybackEngine::State::NewAudio()
{
    auto player = std::make_shared<audio::AudioPlayer>();
    const CallbackValues cb = Callback();
    player->SetDecodeCallBack(cb.function, cb.port, cb.user);
    player->SetFrameEvents([signals = signals](bool inputEmpty, bool idle) {
        if (inputEmpty)
            signals->engine.Notify(kWakeWorkerRoom);
        if (idle) {
            signals->engine.Notify(kWakeWorkerIdle);
            signals->feeder.Notify(kWakeWorkerIdle);
        }
    });
    return player;
}

void PlaybackEngine::State::ApplySound(audio::AudioPlayer &player)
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

bool PlaybackEngine::State::OnEngineThread() const
{
    return threadId != 0 && threadId == platform::CurrentThreadId();
}

bool PlaybackEngine::State::OnWorkerThread() const
{
    if (const auto decoder = Decoder(); decoder && decoder->OnWorkerThread())
        return true;
    // A thread running this engine's decode callback: the audio worker.
    const CallbackValues cb = const_cast<State *>(this)->Callback();
    return cb.function && CallbackPort() == cb.port;
}

bool PlaybackEngine::State::RunThread()
{
    std::unique_ptr<platform::Thread> ended;
    std::lock_guard guard(threadLock);
    if (thread && !thread->Ended())
        return true;
    ended = std::move(thread); // an ended thread is waited for at once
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

void PlaybackEngine::State::TellThreadStop()
{
    run = false;
    signals->engine.Notify();
}

void PlaybackEngine::State::StopThread()
{
    TellThreadStop();
    std::unique_ptr<platform::Thread> ending;
    {
        std::lock_guard guard(threadLock);
        ending = std::move(thread);
    }
    ending.reset(); // waits for it
    threadId = 0;
}

void PlaybackEngine::State::Teardown()
{
    if (OnEngineThread()) {
        // A failed codec change: the thread ends after this pass.
        run = false;
        TakeParts().Release();
        return;
    }
    if (OnWorkerThread()) {
        TeardownLater();
        return;
    }
    StopThread();
    TakeParts().Release();
    // The feeder learns that nothing is left to wait for.
    signals->feeder.Notify();
}

// Teardown asked for on a worker thread, which the teardown must wait for: every thread
// is told to stop and the parts leave the engine at once; a short-lived thread waits for
// the engine thread and the workers and releases the parts.
void PlaybackEngine::State::TeardownLater()
{
    Parts taken = TakeParts();
    TellThreadStop();
    if (taken.decoder && taken.decoder->OnWorkerThread())
        taken.decoder->Stop(); // does not wait for itself
    std::lock_guard guard(threadLock);
    platform::ThreadOptions options;
    options.suspended = true;
    auto body = [self = shared_from_this(), taken = std::move(taken)]() mutable {
        self->StopThread();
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

bool PlaybackEngine::State::HasRoom() const
{
    const auto queue = Queue();
    return engine::HasRoom(queue.get(), admission);
}

bool PlaybackEngine::State::RefillRoom() const
{
    const auto queue = Queue();
    if (!queue)
        return true;
    const uint32_t limit = admission.queueReserve + admission.bufferFrames;
    return queue->Count() + RefillBatch(limit) <= limit;
}

int PlaybackEngine::State::Push(const uint8_t *record, uint32_t length, bool discontinuity,
                                bool blocking, bool video)
{
    const std::shared_ptr<FrameQueue> queue = Queue();
    StreamGoesOn();
    return Admit(queue.get(), admission, record, length, discontinuity, blocking, video);
}

void PlaybackEngine::State::StreamGoesOn()
{
    if (endOfStream.load(std::memory_order_relaxed)) {
        endOfStream = false;
        endDue = false;
    }
}

} // namespace qelvano::engine
