#include "audio/audio_player.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/sound_decoder.h"
#include "platform/callback_scope.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/message_queue.h"
#include "platform/thread.h"

namespace qelvano::audio {

namespace ds = platform::dsound;

namespace {

// The largest decode buffer Init makes (three seconds of 48 kHz stereo is 576000 bytes).
constexpr int64_t kMaxBufferBytes = 64 << 20;
// While the end of a file plays out: how often the play cursor is looked at, and how far
// past the gathered lead the wait may go before it gives up on a device that stalls.
constexpr uint32_t kPlayOutPollMs = 10;
constexpr uint32_t kPlayOutSlackMs = 500;

// The device and its looping buffer, made for one window and format.
struct Output {
    std::shared_ptr<ds::SoundDevice> device;
    std::shared_ptr<ds::SoundBuffer> buffer;
};

bool CreateOutput(platform::WindowHandle window, const WaveFormat &format, int32_t bufferSize,
                  Output &out)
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
    // Worker thread. `run` and the thread's id are read by Post on the engine thread.
    // The engine thread closes and starts a player again for a new sound codec while a
    // host thread may start it: `thread` and `closed` change under `lifecycle`, never
    // held while a worker is waited for.
    std::mutex lifecycle;
    std::unique_ptr<platform::Thread> thread;
    // Closed and not made ready by Init since: Start has nothing to run.
    bool closed = false;
    std::atomic<platform::ThreadId> threadId{0};
    std::atomic<bool> run{false};

    // The sound output and the format, replaced by Init, SetWindow and Close while the
    // worker may read them: under outputLock; the worker keeps a copy (Settings).
    mutable std::mutex outputLock;
    Output output;
    WaveFormat format{0, 0, 0, 0, 0, 0, 0};
    std::atomic<bool> outputReady{false};
    std::atomic<platform::WindowHandle> window{0};

    // Made by Init, used by the worker only, released by Close after the worker ended.
    std::unique_ptr<SoundDecoder> decoder;
    std::unique_ptr<int16_t[]> pcm;
    int32_t bufferSize = 0;
    int32_t startThreshold = 3200;
    int32_t averageBytesPerSecond = 0;
    int32_t audioCodec = 0;

    // Gathering and playing: the worker's own, except while no worker runs. Requests
    // from other threads to gather anew go through `regather`, which the worker applies
    // before its next frame.
    int32_t writePos = 0;
    int32_t lead = 3200;
    std::atomic<bool> playing{false};
    std::atomic<bool> regather{false};

    std::atomic<bool> muted{true};
    std::atomic<int32_t> volume{0};

    // Frames posted and not yet taken; `busy` while the worker handles one.
    mutable std::mutex lock;
    int pending = 0;
    bool busy = false;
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
    void Worker();
    void HandleFrame(const format::FrameNode &node, const Settings &settings);
    void Deliver(uint32_t timestamp, int32_t bytes, const Settings &settings);
    void Prefill(ds::SoundBuffer &buffer, const uint8_t *data, int32_t n);
    void WritePlaying(ds::SoundBuffer &buffer, const uint8_t *data, int32_t n);
    void PlayOut(const std::atomic<bool> &playOut);
};

AudioPlayer::AudioPlayer() : state_(std::make_unique<State>()) {}

AudioPlayer::~AudioPlayer() { Close(); }

// Stopping the thread: the quit message ends its loop after the frame it handles; a
// worker whose queue cannot take the message is waited for in steps until it ends.
void AudioPlayer::State::StopWorker(bool close)
{
    std::unique_ptr<platform::Thread> ending;
    platform::ThreadId id = 0;
    {
        std::lock_guard guard(lifecycle);
        closed = closed || close;
        ending = std::move(thread);
        id = threadId.exchange(0);
    }
    if (!ending)
        return;
    for (;;) {
        if (id && platform::PostThreadMessage(id, platform::kQuitMessage, 0, 0)) {
            ending->Wait();
            break;
        }
        if (ending->Wait(50))
            break;
    }
}

void AudioPlayer::State::ReleaseOutput()
{
    Output released;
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
    s.averageBytesPerSecond = int32_t(format->averageBytesPerSecond);
    s.startThreshold = int32_t(format->averageBytesPerSecond / 5);
    try {
        s.pcm = std::make_unique<int16_t[]>(size_t(s.bufferSize / 2) + 1);
    } catch (const std::bad_alloc &) {
        Close();
        return -4;
    }

    Output output;
    // The sound device is bound to no window here: a host without one (callback only,
    // headless) hears the sound as well.
    const bool created = CreateOutput(window, *format, s.bufferSize, output);
    {
        std::lock_guard guard(s.outputLock);
        s.format = *format;
        s.output = std::move(output);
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
    s.writePos = 0;
    s.playing = false;
    s.regather = false;
    s.run = true;
    platform::ThreadOptions options;
    options.suspended = true;
    options.messageQueue = true;
    s.thread = platform::Thread::Create([&s] { s.Worker(); }, options);
    if (!s.thread) {
        s.run = false;
        guard.unlock();
        Close();
        return -1;
    }
    s.threadId = s.thread->Id();
    s.thread->Resume();
    return 0;
}

void AudioPlayer::StopThread(const std::atomic<bool> *playOut)
{
    State &s = *state_;
    s.run = false;
    s.StopWorker(false);
    std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer();
    if (playOut && buffer && s.outputReady)
        s.PlayOut(*playOut);
    if (buffer)
        buffer->Stop();
    s.playing = false;
}

void AudioPlayer::PlayOutAndStop(const std::atomic<bool> &playOut)
{
    State &s = *state_;
    std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer();
    if (buffer && s.outputReady)
        s.PlayOut(playOut);
    if (buffer)
        buffer->Stop();
    s.playing = false;
    // The next sound gathers anew from the start of the buffer.
    s.regather = true;
}

// Lets the sound written so far play to its last byte (at most the lead: the worker
// keeps the write position that far ahead of the play cursor), polling the cursor, for
// as long as `playOut` stays set. Sound gathered but not yet started is started first.
void AudioPlayer::State::PlayOut(const std::atomic<bool> &playOut)
{
    std::shared_ptr<ds::SoundBuffer> buffer = Buffer();
    if (!buffer || bufferSize <= 0 || !playOut)
        return;
    const uint32_t end = uint32_t(writePos);
    uint32_t ahead = 0;
    if (!playing) {
        if (end == 0 || buffer->SetCurrentPosition(0) != ds::kOk ||
            buffer->Play(0, 0, ds::kPlayLooping) != ds::kOk)
            return;
        playing = true;
        ahead = end;
    } else {
        uint32_t cursor = 0;
        if (buffer->GetCurrentPosition(&cursor, nullptr) != ds::kOk)
            return;
        ahead = (end + uint32_t(bufferSize) - cursor) % uint32_t(bufferSize);
        // The writes keep about the lead ahead of the cursor; far more means the cursor
        // has already passed the last byte (the sound ran dry) and nothing is left.
        if (ahead > uint32_t(lead) + uint32_t(averageBytesPerSecond) / 2)
            return;
    }
    const uint32_t leadMs = averageBytesPerSecond
                                ? uint32_t(int64_t(ahead) * 1000 / averageBytesPerSecond)
                                : 0;
    const uint32_t polls = (leadMs + kPlayOutSlackMs) / kPlayOutPollMs + 1;
    for (uint32_t i = 0; i < polls && playOut; ++i) {
        uint32_t cursor = 0;
        if (buffer->GetCurrentPosition(&cursor, nullptr) != ds::kOk)
            return;
        const uint32_t left = (end + uint32_t(bufferSize) - cursor) % uint32_t(bufferSize);
        // Done once the cursor reached the end, or passed it (left grows again).
        if (left == 0 || left > ahead)
            return;
        ahead = left;
        platform::Sleep(kPlayOutPollMs);
    }
}

void AudioPlayer::Close()
{
    State &s = *state_;
    s.run = false;
    s.StopWorker(true);
    s.ReleaseOutput();
    s.decoder.reset();
    s.pcm.reset();
    s.outputReady = false;
    s.playing = false;
}

int AudioPlayer::SetWindow(platform::WindowHandle window, const WaveFormat *format)
{
    State &s = *state_;
    s.window = window;
    if (s.Buffer() || s.outputReady || !format)
        return 0;
    Output output;
    if (!CreateOutput(window, *format, s.bufferSize, output))
        return 0;
    std::shared_ptr<ds::SoundBuffer> buffer = output.buffer;
    {
        std::lock_guard guard(s.outputLock);
        s.format = *format;
        s.output = std::move(output);
        s.SettingsChanged();
    }
    // Gathering starts anew from position 0 before the next frame (Start does the same).
    s.regather = true;
    buffer->Stop();
    buffer->SetCurrentPosition(0);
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
        ++s.pending;
    }
    const uintptr_t message = format::NodeToMessage(std::move(node));
    if (!platform::PostThreadMessage(s.threadId.load(), format::kFrameMessage, message, 0)) {
        format::NodeFromMessage(message); // freed
        std::lock_guard guard(s.lock);
        --s.pending;
        return false;
    }
    return true;
}

void AudioPlayer::StopOutput()
{
    State &s = *state_;
    if (std::shared_ptr<ds::SoundBuffer> buffer = s.Buffer())
        buffer->Stop();
    s.playing = false;
    // The engine thread calls this while host threads may start or stop the worker: the
    // worker (or the next Start) moves the write position back, never this thread.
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
    s.muted = mute != 0;
    buffer->SetVolume(mute ? ds::kVolumeMin : s.volume.load());
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (buffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, ds::kLockEntireBuffer) == ds::kOk) {
        std::memset(part1, 0, bytes1);
        if (part2)
            std::memset(part2, 0, bytes2);
        buffer->Unlock(part1, bytes1, part2, bytes2);
    }
    return 1;
}

int AudioPlayer::Pending() const
{
    std::lock_guard guard(state_->lock);
    return state_->pending;
}

bool AudioPlayer::Idle() const
{
    std::lock_guard guard(state_->lock);
    return state_->pending == 0 && !state_->busy;
}

void AudioPlayer::SetFrameEvents(FrameEvents events) { state_->events = std::move(events); }

void AudioPlayer::SetDecodeCallBack(QELVANO_DecodeCallBack callback, int32_t port, int32_t user)
{
    std::lock_guard guard(state_->callbackLock);
    state_->callback = {callback, port, user};
    state_->SettingsChanged();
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
}

void AudioPlayer::State::Worker()
{
    Settings settings;
    platform::ThreadMessage message;
    while (run) {
        const platform::GetMessageResult got = platform::GetMessage(message);
        if (got != platform::GetMessageResult::message)
            break;
        if (message.message != format::kFrameMessage)
            continue;
        format::FrameNodePtr node = format::NodeFromMessage(message.first);
        bool emptied;
        {
            std::lock_guard guard(lock);
            emptied = --pending == 0;
            busy = true;
        }
        if (emptied && events)
            events(true, false);
        if (node) {
            Refresh(settings);
            HandleFrame(*node, settings);
        }
        node.reset();
        bool idle;
        {
            std::lock_guard guard(lock);
            busy = false;
            idle = pending == 0;
        }
        if (idle && events)
            events(false, true);
    }
    platform::LeftMessages left = platform::CloseMessageQueue();
    for (platform::ThreadMessage m; left.Take(m);) {
        if (m.message != format::kFrameMessage)
            continue;
        format::NodeFromMessage(m.first); // freed
        std::lock_guard guard(lock);
        --pending;
    }
    run = false;
    if (events)
        events(true, true);
}

void AudioPlayer::State::HandleFrame(const format::FrameNode &node, const Settings &settings)
{
    if (regather.load(std::memory_order_relaxed) && regather.exchange(false)) {
        playing = false;
        writePos = 0;
    }
    if (node.flags & format::kFrameResync) {
        if (settings.buffer)
            settings.buffer->Stop();
        playing = false;
        writePos = 0;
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
    Deliver(node.Descriptor().timestamp, int32_t(n), settings);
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
    if (settings.buffer && outputReady && !muted) {
        const uint8_t *data = reinterpret_cast<const uint8_t *>(pcm.get());
        if (playing)
            WritePlaying(*settings.buffer, data, n);
        else
            Prefill(*settings.buffer, data, n);
    }
}

// Gathering: the PCM goes in from position 0 until 200 to 500 ms are there; then the
// buffer plays from position 0, where the gathered PCM begins.
void AudioPlayer::State::Prefill(ds::SoundBuffer &buffer, const uint8_t *data, int32_t n)
{
    if (int64_t(writePos) + n > bufferSize)
        return;
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (buffer.Lock(uint32_t(writePos), uint32_t(n), &part1, &bytes1, &part2, &bytes2, 0) != ds::kOk)
        return;
    std::memcpy(part1, data, bytes1);
    if (part2 && bytes2) {
        writePos = 0;
        buffer.Unlock(part1, bytes1, part2, bytes2);
        return;
    }
    buffer.Unlock(part1, bytes1, part2, bytes2);
    writePos += n;
    playing = false;
    if (writePos < startThreshold)
        return;
    if (uint32_t(writePos) >= uint32_t(averageBytesPerSecond) / 2) {
        writePos = 0;
        return;
    }
    // The cursor starts at 0 as this chunk, the last one gathered, arrives; each later
    // chunk arrives as the cursor reaches the start of the one before. So the cursor
    // runs the gathered bytes before this chunk behind every chunk's start: that is the
    // lead the re-anchoring keeps (with all the gathered bytes, each pass would repeat
    // one chunk).
    lead = writePos - n;
    playing = true;
    buffer.SetCurrentPosition(0);
    buffer.Play(0, 0, ds::kPlayLooping);
}

// Playing: the PCM goes in at the write position; once per pass round the buffer (the
// chunk that wraps or ends at the end) the play cursor is put `lead` bytes behind the
// chunk's start.
void AudioPlayer::State::WritePlaying(ds::SoundBuffer &buffer, const uint8_t *data, int32_t n)
{
    void *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (buffer.Lock(uint32_t(writePos), uint32_t(n), &part1, &bytes1, &part2, &bytes2, 0) != ds::kOk)
        return;
    std::memcpy(part1, data, bytes1);
    const int32_t before = writePos;
    if (!part2 && int64_t(writePos) + n < bufferSize) {
        writePos += n;
        buffer.Unlock(part1, bytes1, part2, bytes2);
        return;
    }
    if (part2 && bytes2)
        std::memcpy(part2, data + bytes1, bytes2);
    buffer.Unlock(part1, bytes1, part2, bytes2);
    const int32_t anchor = before - lead;
    buffer.SetCurrentPosition(uint32_t(anchor >= 0 ? anchor : anchor + bufferSize));
    writePos = int32_t(part2 ? bytes2 : 0);
    if (writePos >= bufferSize)
        writePos = 0;
}

} // namespace qelvano::audio
