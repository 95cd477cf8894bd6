#include "audio/audio_player.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/sound_decoder.h"
#include "audio/sound_output.h"
#include "platform/callback_scope.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/thread.h"
#include "platform/wake_up.h"

namespace qelvano::audio {

namespace ds = platform::dsound;

namespace {

// The largest decode buffer Init makes (three seconds of 48 kHz stereo is 576000 bytes).
constexpr int64_t kMaxBufferBytes = 64 << 20;
// The most frames the worker's input holds; a post beyond is refused.
constexpr size_t kMaxInputFrames = 10000;
// Frames waiting in the input that keep the engine thread from posting (it posts while
// at most one waits): only after the input held this many is its emptying reported.
constexpr int kFullInput = 2;
// While the device plays, the worker looks at it at least this often without a frame
// (the buffer is kept silent ahead of the cursor); while frames wait for the video's
// anchor, more often.
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kHoldTickMs = 10;

// The device and its looping buffer, made for one window and format.
struct DeviceAndBuffer {
    std::shared_ptr<ds::SoundDevice> device;
    std::shared_ptr<ds::SoundBuffer> buffer;
};

bool CreateOutput(platform::WindowHandle window, const WaveFormat &format, int32_t bufferSize,
                  DeviceAndBuffer &out)
{
    std::shared_ptr<ds::SoundDevice> device;
    if (ds::DirectSoundCreate(device) != ds::kOk || !device)
        return false;
    if (device->SetCooperativeLevel(window, ds::kCooperativePriority) != ds::kOk)
        return false;
    const ds::WaveFormat &pcm = format;
    {
        ds::BufferDesc primaryDesc;
        primaryDesc.flags = ds::kBufferPrimary;
        std::shared_ptr<ds::SoundBuffer> primary;
        if (device->CreateSoundBuffer(primaryDesc, primary) != ds::kOk || !primary ||
            primary->SetFormat(pcm) != ds::kOk)
            return false;
    }
    ds::BufferDesc desc;
    desc.flags = ds::kBufferGlobalFocus | ds::kBufferCtrlVolume;
    desc.bufferBytes = uint32_t(bufferSize);
    desc.format = &pcm;
    std::shared_ptr<ds::SoundBuffer> buffer;
    if (device->CreateSoundBuffer(desc, buffer) != ds::kOk || !buffer)
        return false;
    out.device = std::move(device);
    out.buffer = std::move(buffer);
    return true;
}

} // namespace

struct AudioPlayer::State {
    // Worker thread. `run` is read by Post on the engine thread. The engine thread closes
    // and starts a player again for a new sound codec while a host thread may start it:
    // `thread` and `closed` change under `lifecycle`, never held while a worker is
    // waited for.
    std::mutex lifecycle;
    std::unique_ptr<platform::Thread> thread;
    // Closed and not made ready by Init since: Start has nothing to run.
    bool closed = false;
    std::atomic<bool> run{false};
    // The worker's one wake-up: a frame posted, a presentation anchor, the stop.
    platform::WakeUp wake;

    // The sound output and the format, replaced by Init, SetWindow and Close while the
    // worker may read them: under outputLock; the worker keeps a copy (Settings).
    mutable std::mutex outputLock;
    DeviceAndBuffer output;
    WaveFormat format{0, 0, 0, 0, 0, 0, 0};
    std::atomic<bool> outputReady{false};
    std::atomic<platform::WindowHandle> window{0};
    // What plays the decoded sound on the device: made by Init, used by the worker (and
    // by StopThread once the worker ended); its counters are read under outputLock.
    std::shared_ptr<SoundOutput> sound;
    // Held while the sound output is used: by the worker between frames (never across a
    // host callback), and by a play-out at the end of a stream while the worker runs.
    std::mutex soundUse;

    // Made by Init, used by the worker only, released by Close after the worker ended.
    std::unique_ptr<SoundDecoder> decoder;
    std::unique_ptr<int16_t[]> pcm;
    int32_t bufferSize = 0;
    int32_t audioCodec = 0;

    // Requests from other threads that the worker applies before its next frame: the
    // sound gathers anew (the device was stopped), the buffer was cleared by a mute.
    std::atomic<bool> regather{false};
    std::atomic<uint64_t> silencedGeneration{0};
    // The video's last presentation anchor, moved on by FollowPresentation.
    struct Anchor {
        uint64_t generation = 0;
        uint32_t clockMs = 0;
        uint32_t timestamp = 0;
    };
    mutable std::mutex anchorLock;
    Anchor anchor;

    std::atomic<bool> muted{true};
    std::atomic<int32_t> volume{0};

    // The worker's input, under `lock`: the frames posted and not yet taken, oldest at
    // `head` (the vector keeps its room: nothing is allocated per frame once it has
    // grown), taken while `accepting` (from Start until the worker ends). `busy` while
    // the worker handles a frame; `filled` once the input held kFullInput frames since it
    // last ran empty. `pending` is the count, also read without the lock.
    mutable std::mutex lock;
    std::vector<format::FrameNodePtr> input;
    size_t head = 0;
    bool accepting = false;
    bool busy = false;
    bool filled = false;
    std::atomic<int> pending{0};
    FrameEvents events; // set before the worker starts

    struct HostCallback {
        QELVANO_DecodeCallBack function = nullptr;
        int32_t port = 0;
        int32_t user = 0;
    };
    std::mutex callbackLock;
    HostCallback callback;

    // Moves on after every change of the output, the format or the callback, made under
    // their locks; the worker copies them again only when it has moved.
    std::atomic<uint64_t> settingsGeneration{1};
    void SettingsChanged() { settingsGeneration.fetch_add(1, std::memory_order_release); }

    // The worker's copy of what it needs per frame.
    struct Settings {
        uint64_t generation = 0; // none copied yet
        WaveFormat format;
        std::shared_ptr<ds::SoundBuffer> buffer;
        HostCallback callback;
        std::shared_ptr<ds::SoundBuffer> attached; // the buffer the sound output plays through
        uint64_t silenced = 0;                 // the silencedGeneration applied
        uint64_t anchor = 0;                   // the anchor generation applied
    };
    void Refresh(Settings &settings);

    std::shared_ptr<ds::SoundBuffer> Buffer() const
    {
        std::lock_guard guard(outputLock);
        return output.buffer;
    }

    // Takes the worker and waits for it to end; `close` keeps Start from running another
    // until Init.
    void StopWorker(bool close);
    void ReleaseOutput();
    // Takes the oldest frame of the input (none: null); `room` when it was the last and
    // the engine thread may have waited for that.
    format::FrameNodePtr Take(bool &room);
    // Stops taking posts and frees what the input still holds.
    void CloseInput();
    void Worker();
    // Applies what other threads asked for since the last frame.
    void Requests(Settings &settings);
    void HandleFrame(const format::FrameNode &node, Settings &settings);
    void Deliver(uint32_t timestamp, int32_t bytes, const Settings &settings);
};

AudioPlayer::AudioPlayer() : state_(std::make_unique<State>()) {}

AudioPlayer::~AudioPlayer() { Close(); }

// Stopping the thread (`run` is cleared first): its loop ends after the frame it handles.
void AudioPlayer::State::StopWorker(bool close)
{
    std::unique_ptr<platform::Thread> ending;
    {
        std::lock_guard guard(lifecycle);
        closed = closed || close;
        ending = std::move(thread);
    }
    if (!ending)
        return;
    wake.Notify();
    ending->Wait();
}

void AudioPlayer::State::ReleaseOutput()
{
    DeviceAndBuffer released;
    {
        std::lock_guard guard(outputLock);
        released = std::move(output);
        output = {};
        SettingsChanged();
    }
    if (released.buffer)
        released.buffer->Stop();
}

int AudioPlayer::Init(platform::WindowHandle window, const WaveFormat *format, int32_t audioCodec)
{
    State &s = *state_;
    s.outputReady = false;
    if (!format)
        return -1;
    s.audioCodec = audioCodec;
    Close();

    s.decoder = CreateSoundDecoder(audioCodec, int32_t(format->samplesPerSecond));
    if (!s.decoder) {
        Close();
        return -3;
    }
    const int64_t bufferSize = 3 * int64_t(format->averageBytesPerSecond);
    if (bufferSize > kMaxBufferBytes) {
        Close();
        return -4;
    }
    s.bufferSize = int32_t(bufferSize);
    std::shared_ptr<SoundOutput> sound;
    try {
        // Each decode writes what is read of it: not zeroed, so that only the pages a
        // frame fills are ever touched.
        s.pcm = std::make_unique_for_overwrite<int16_t[]>(size_t(s.bufferSize / 2) + 1);
        sound = std::make_shared<SoundOutput>(format->channels, format->samplesPerSecond);
    } catch (const std::bad_alloc &) {
        Close();
        return -4;
    }

    DeviceAndBuffer output;
    // The sound device is bound to no window here: a host without one (callback only,
    // headless) hears the sound as well.
    const bool created = CreateOutput(window, *format, s.bufferSize, output);
    {
        std::lock_guard guard(s.outputLock);
        s.format = *format;
        s.output = std::move(output);
        s.sound = std::move(sound);
        s.SettingsChanged();
    }
    if (created) {
        s.outputReady = true;
        s.window = window;
    }
    std::lock_guard guard(s.lifecycle);
    s.closed = false;
    return 0;
}

int AudioPlayer::Start()
{
    State &s = *state_;
    std::unique_lock guard(s.lifecycle);
    if (s.thread || s.closed)
        return 0;
    if (std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer()) {
        buffer->Stop();
        buffer->SetCurrentPosition(0);
    }
    s.regather = false;
    s.run = true;
    {
        std::lock_guard input(s.lock);
        s.accepting = true;
    }
    platform::ThreadOptions options;
    options.suspended = true;
    s.thread = platform::Thread::Create([&s] { s.Worker(); }, options);
    if (!s.thread) {
        s.run = false;
        s.CloseInput();
        guard.unlock();
        Close();
        return -1;
    }
    s.thread->Resume();
    return 0;
}

void AudioPlayer::StopThread(const std::atomic<bool> *playOut)
{
    State &s = *state_;
    s.run = false;
    s.StopWorker(false);
    std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer();
    std::shared_ptr<SoundOutput> sound;
    {
        std::lock_guard guard(s.outputLock);
        sound = s.sound;
    }
    // The worker has ended: its sound output is this thread's now.
    if (playOut && buffer && sound && s.outputReady && !s.muted) {
        std::lock_guard use(s.soundUse);
        sound->PlayOut(*playOut);
    }
    if (buffer)
        buffer->Stop();
}

void AudioPlayer::PlayOutAndStop(const std::atomic<bool> &playOut)
{
    State &s = *state_;
    std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer();
    std::shared_ptr<SoundOutput> sound;
    {
        std::lock_guard guard(s.outputLock);
        sound = s.sound;
    }
    if (buffer && sound && s.outputReady && !s.muted) {
        // The worker has handled every frame; it waits here at most until the sound
        // has played or `playOut` is cleared.
        std::lock_guard use(s.soundUse);
        sound->PlayOut(playOut);
    }
    if (buffer)
        buffer->Stop();
    // The next sound is placed anew.
    s.regather = true;
}

void AudioPlayer::Close()
{
    State &s = *state_;
    s.run = false;
    s.StopWorker(true);
    s.ReleaseOutput();
    {
        std::lock_guard guard(s.outputLock);
        s.sound.reset();
    }
    s.decoder.reset();
    s.pcm.reset();
    s.outputReady = false;
}

int AudioPlayer::SetWindow(platform::WindowHandle window, const WaveFormat *format)
{
    State &s = *state_;
    s.window = window;
    if (s.Buffer() || s.outputReady || !format)
        return 0;
    DeviceAndBuffer output;
    if (!CreateOutput(window, *format, s.bufferSize, output))
        return 0;
    std::shared_ptr<ds::SoundBuffer> buffer = output.buffer;
    buffer->Stop();
    buffer->SetCurrentPosition(0);
    {
        std::lock_guard guard(s.outputLock);
        s.format = *format;
        s.output = std::move(output);
        s.SettingsChanged();
    }
    s.outputReady = true;
    return 1;
}

bool AudioPlayer::Post(format::FrameNodePtr node)
{
    State &s = *state_;
    if (!s.run || !node)
        return false;
    {
        std::lock_guard guard(s.lock);
        if (!s.accepting || s.input.size() - s.head >= kMaxInputFrames)
            return false;
        try {
            s.input.push_back(std::move(node));
        } catch (const std::bad_alloc &) {
            return false;
        }
        if (s.pending.fetch_add(1) + 1 >= kFullInput)
            s.filled = true;
    }
    // Delivered only while the worker waits: one wake-up for the frames posted meanwhile.
    s.wake.Notify();
    return true;
}

void AudioPlayer::StopOutput()
{
    State &s = *state_;
    if (std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer())
        buffer->Stop();
    // The engine thread calls this while host threads may start or stop the worker: the
    // worker drops what it wrote ahead before its next frame, never this thread.
    s.regather = true;
}

int AudioPlayer::SetVolume(uint32_t volume)
{
    State &s = *state_;
    std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer();
    if (!buffer || !s.outputReady)
        return 0;
    const uint32_t w = volume & 0xFFFF;
    // The factor is the single-precision value nearest to 10000 / 65535, applied negated
    // in double precision: 0 -> -10000, 13107 -> -8001, 32768 -> -5000, 65534 -> -1.
    constexpr double kNegatedStep = -0.15259021520614624;
    const int32_t level = w == 65535 ? 0 : -10000 - int32_t(double(w) * kNegatedStep);
    s.muted = false;
    buffer->SetVolume(level);
    s.volume = level;
    return 1;
}

int AudioPlayer::SetMute(int mute)
{
    State &s = *state_;
    std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer();
    if (!buffer || !s.outputReady)
        return 0;
    const bool wasMuted = s.muted.exchange(mute != 0);
    buffer->SetVolume(mute ? ds::kVolumeMin : s.volume.load());
    // Whatever the buffer holds goes when sound is turned off or back on; a repeated
    // unmute leaves the sound that plays alone.
    if (mute || wasMuted) {
        void *part1 = nullptr, *part2 = nullptr;
        uint32_t bytes1 = 0, bytes2 = 0;
        if (buffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, ds::kLockEntireBuffer) == ds::kOk) {
            std::memset(part1, 0, bytes1);
            if (part2)
                std::memset(part2, 0, bytes2);
            buffer->Unlock(part1, bytes1, part2, bytes2);
        }
        s.silencedGeneration.fetch_add(1);
    }
    return 1;
}

int AudioPlayer::Pending() const { return state_->pending.load(); }

bool AudioPlayer::Idle() const
{
    std::lock_guard guard(state_->lock);
    return state_->pending.load() == 0 && !state_->busy;
}

void AudioPlayer::SetFrameEvents(FrameEvents events) { state_->events = std::move(events); }

void AudioPlayer::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user)
{
    std::lock_guard guard(state_->callbackLock);
    state_->callback = {callback, port, user};
    state_->SettingsChanged();
}

void AudioPlayer::FollowPresentation(uint32_t clockMs, uint32_t timestamp)
{
    State &s = *state_;
    {
        std::lock_guard guard(s.anchorLock);
        s.anchor = {s.anchor.generation + 1, clockMs, timestamp};
    }
    // The worker takes it at once, or at its next frame when it is busy with one.
    if (s.run)
        s.wake.Notify();
}

OutputState AudioPlayer::Output() const
{
    const State &s = *state_;
    std::shared_ptr<ds::SoundBuffer> buffer;
    std::shared_ptr<SoundOutput> sound;
    {
        std::lock_guard guard(s.outputLock);
        buffer = s.output.buffer;
        sound = s.sound;
    }
    if (!buffer || !s.outputReady)
        return OutputState::none;
    uint32_t status = 0;
    if (buffer->GetStatus(&status) != ds::kOk || (status & ds::kStatusBufferLost) ||
        (sound && sound->Stats().lost))
        return OutputState::lost;
    return OutputState::open;
}

SoundOutputStats AudioPlayer::Stats() const
{
    std::shared_ptr<SoundOutput> sound;
    {
        std::lock_guard guard(state_->outputLock);
        sound = state_->sound;
    }
    return sound ? sound->Stats() : SoundOutputStats{};
}

void AudioPlayer::State::Refresh(Settings &settings)
{
    const uint64_t generation = settingsGeneration.load(std::memory_order_acquire);
    if (generation == settings.generation)
        return;
    {
        std::lock_guard guard(outputLock);
        settings.format = format;
        settings.buffer = output.buffer;
    }
    {
        std::lock_guard guard(callbackLock);
        settings.callback = callback;
    }
    settings.generation = generation;
    if (settings.buffer != settings.attached && sound) {
        sound->Attach(settings.buffer, uint32_t(bufferSize));
        settings.attached = settings.buffer;
    }
}

void AudioPlayer::State::Requests(Settings &settings)
{
    std::lock_guard use(soundUse);
    Refresh(settings);
    if (!sound)
        return;
    if (regather.load(std::memory_order_relaxed) && regather.exchange(false))
        sound->Discard();
    const uint64_t silenced = silencedGeneration.load();
    if (silenced != settings.silenced) {
        settings.silenced = silenced;
        if (muted || !outputReady)
            sound->Silenced();
        else
            sound->Resumed(platform::Milliseconds());
    }
    Anchor latest;
    {
        std::lock_guard guard(anchorLock);
        latest = anchor;
    }
    if (latest.generation != settings.anchor) {
        settings.anchor = latest.generation;
        sound->FollowPresentation(latest.clockMs, latest.timestamp, platform::Milliseconds());
    }
}

format::FrameNodePtr AudioPlayer::State::Take(bool &room)
{
    std::lock_guard guard(lock);
    if (head == input.size())
        return nullptr;
    format::FrameNodePtr node = std::move(input[head++]);
    if (head == input.size()) {
        input.clear(); // the room stays
        head = 0;
    }
    const bool emptied = pending.fetch_sub(1) == 1;
    room = emptied && filled;
    if (emptied)
        filled = false;
    busy = true;
    return node;
}

void AudioPlayer::State::CloseInput()
{
    std::vector<format::FrameNodePtr> left;
    {
        std::lock_guard guard(lock);
        accepting = false;
        left.swap(input);
        head = 0;
        filled = false;
        pending.store(0);
    }
    // Freed here, outside the lock.
}

void AudioPlayer::State::Worker()
{
    Settings settings;
    bool woken = false; // the last wait ended without a frame to take
    while (run) {
        const platform::WakeUp::Ticket ticket = wake.Prepare();
        bool room = false;
        if (format::FrameNodePtr node = Take(room)) {
            woken = false;
            // The engine thread waits for room only while two frames wait here: it is
            // told only then, not for every frame.
            if (room && events)
                events(true, false);
            HandleFrame(*node, settings);
            node.reset();
            bool idle;
            {
                std::lock_guard guard(lock);
                busy = false;
                idle = pending.load() == 0;
            }
            if (idle && events)
                events(false, true);
            continue;
        }
        if (!run)
            break;
        if (woken) {
            // A tick, or a wake-up for a presentation anchor.
            woken = false;
            Requests(settings);
            if (sound) {
                std::lock_guard use(soundUse);
                sound->Tick(platform::Milliseconds());
            }
            continue;
        }
        uint32_t timeout = platform::kWaitForever;
        if (sound) {
            std::lock_guard use(soundUse);
            timeout = sound->Holding() ? kHoldTickMs : sound->Playing() ? kTickMs : platform::kWaitForever;
        }
        wake.Wait(ticket, timeout);
        woken = true;
    }
    CloseInput();
    run = false;
    if (events)
        events(true, true);
}

void AudioPlayer::State::HandleFrame(const format::FrameNode &node, Settings &settings)
{
    Requests(settings);
    const uint32_t timestamp = node.Descriptor().timestamp;
    // The schedule follows every frame, heard or not.
    if (sound) {
        std::lock_guard use(soundUse);
        sound->Arrived(timestamp, (node.flags & format::kFrameResync) != 0, platform::Milliseconds());
    }
    if ((muted && !settings.callback.function) || !decoder || !pcm)
        return;

    const std::span<const uint8_t> payload = node.AudioPayload();
    const std::span<int16_t> room(pcm.get(), size_t(bufferSize / 2));
    DecodeOutcome outcome;
    try {
        outcome = decoder->Decode(payload, room);
    } catch (...) {
        outcome = {0, true};
    }
    if (outcome.fault) {
        // A decoder that failed is replaced by a new one; the frame is dropped.
        if (std::unique_ptr<SoundDecoder> fresh = decoder->Fresh())
            decoder = std::move(fresh);
        return;
    }
    const int64_t n = 2 * int64_t(outcome.samples);
    if (n <= 0 || n >= bufferSize)
        return;
    Deliver(timestamp, int32_t(n), settings);
}

// One frame's decoded PCM (n bytes in pcm): to the host's callback, then to the output.
void AudioPlayer::State::Deliver(uint32_t timestamp, int32_t n, const Settings &settings)
{
    const WaveFormat &f = settings.format;
    const HostCallback &host = settings.callback;
    if (host.function) {
        QELVANO_AudioFrameInfo info{};
        info.timestamp = timestamp;
        info.channels = f.channels;
        info.samplesPerSecond = int32_t(f.samplesPerSecond);
        info.bitsPerSample = f.bitsPerSample;
        info.pcm = reinterpret_cast<const uint8_t *>(pcm.get());
        info.length = n;
        CallbackScope scope(host.port);
        host.function(host.port, QELVANO_FRAME_AUDIO, &info, host.user);
    }
    if (!sound)
        return;
    const size_t frames = size_t(n) / size_t(std::max<uint16_t>(f.blockAlign, 2));
    std::lock_guard use(soundUse);
    if (settings.buffer && outputReady && !muted)
        sound->Write(pcm.get(), frames, timestamp, platform::Milliseconds());
    else
        sound->Keep(pcm.get(), frames, timestamp);
}

} // namespace qelvano::audio
