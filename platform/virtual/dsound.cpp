/*
 * Simulates sound playback against a millisecond clock. A device creates buffers, and each buffer
 * shares a VirtualBufferState with the system, which keeps the newest one for inspection. Buffer
 * calls that read or change the playing state first run Render, which turns the time since the
 * last call into output frames and moves the cursor; only then do they act, so a change affects no
 * time already past. Devices and buffers carry the generation they were made in, and raising the
 * system's generation makes all earlier ones lost. The system's lock guards its counters and the
 * newest pointer, while each buffer state has a lock of its own.
 */
#include "platform/virtual/dsound.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/dsound_buffer.h"

namespace qelvano::platform::dsound {

namespace {

// Stores the low byte first, as WAV headers need on any host: 0x12345678 becomes 78 56 34 12.
void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void PutU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A WAV file of 16-bit PCM whose sizes are brought up to date after every append, so
// that it can be read at any moment.
class WavFile final {
public:
    // If the file cannot be opened, file_ is null and both WriteHeader and Append do nothing, so
    // playing goes on without a recording.
    WavFile(const std::string &path, const WaveFormat &format)
        : file_(std::fopen(path.c_str(), "wb"), &std::fclose), format_(format)
    {
        WriteHeader();
    }

    void Append(const uint8_t *data, size_t bytes)
    {
        if (!file_ || bytes == 0)
            return;
        // RIFF sizes are 32-bit; a file that would pass them stops growing.
        if (dataBytes_ + bytes > 0xFFFFFFFFu - kHeaderBytes) {
            // Closing the file here leaves the last header in place, which still matches the data
            // written. Later appends find no file and return.
            file_.reset();
            return;
        }
        // WriteHeader left the position just after the header, so without this seek the new
        // samples would overwrite the first ones.
        std::fseek(file_.get(), 0, SEEK_END);
        std::fwrite(data, 1, bytes, file_.get());
        dataBytes_ += bytes;
        WriteHeader();
    }

private:
    // 12 bytes of RIFF and WAVE tags with the size, 24 of the format chunk, and 8 of the data
    // chunk's tag and size.
    static constexpr size_t kHeaderBytes = 44;

    void WriteHeader()
    {
        if (!file_)
            return;
        uint8_t h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                   'f', 'm', 't', ' ', 16, 0, 0, 0};
        // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes. After
        // 1000 bytes of samples this field holds 1036 and the data size below holds 1000.
        PutU32(h + 4, uint32_t(36 + dataBytes_));
        PutU16(h + 20, format_.formatTag);
        PutU16(h + 22, format_.channels);
        PutU32(h + 24, format_.samplesPerSecond);
        PutU32(h + 28, format_.averageBytesPerSecond);
        PutU16(h + 32, format_.blockAlign);
        PutU16(h + 34, format_.bitsPerSample);
        h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
        PutU32(h + 40, uint32_t(dataBytes_));
        std::fseek(file_.get(), 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, file_.get());
        // Flushed each time so that another reader of the file sees the samples and the sizes that
        // go with them.
        std::fflush(file_.get());
    }

    std::unique_ptr<FILE, int (*)(FILE *)> file_;
    WaveFormat format_;
    size_t dataBytes_ = 0;
};

} // namespace

// One secondary buffer's playing state; outlives the buffer as the system's newest.
struct VirtualBufferState {
    // Members are initialised in the order they are declared, so clock must stay declared before
    // lastMs, which calls it. The buffer's timeline starts at that reading. With 44100 Hz and ppm
    // 100, framesPerMega is 44100 * 1000100 = 44104410000.
    VirtualBufferState(const WaveFormat &f, uint32_t size, std::function<uint32_t()> c,
                       const std::string &wavPath, bool keep, bool ctrlVolume, int32_t ppm)
        : memory(size), format(f), clock(std::move(c)), keepOutput(keep),
          hasVolume(ctrlVolume), framesPerMega(uint64_t(int64_t(f.samplesPerSecond) * (1000000 + ppm))),
          lastMs(clock())
    {
        if (!wavPath.empty())
            wav = std::make_unique<WavFile>(wavPath, format);
    }

    // Plays the time since the last call: silence while stopped, the samples under the
    // cursor at the volume while playing. Under `lock`.
    void Render()
    {
        const uint32_t now = clock();
        const int32_t step = DifferenceMs(now, lastMs);
        // Updated even when the clock went back: that call plays nothing, and time counts on from
        // the lower reading.
        lastMs = now;
        // Once released, the state is frozen, so its cursor, output and frame count stay as they
        // were at the end.
        if (released || step <= 0)
            return;
        elapsedMs += uint64_t(step);
        // The target comes from the total time rather than from this step, so rounding does not
        // add up. At 44100 Hz, steps of 1 ms rounded one by one would give 44000 frames a second.
        const uint64_t target = FramesDue(elapsedMs);
        const uint32_t frameBytes = format.blockAlign;
        if (!keepOutput && !wav) {
            // Nobody listens: only the cursor moves.
            if (playing)
                cursor = uint32_t((cursor + (target - framesOutput) * frameBytes) % memory.Size());
            framesOutput = target;
            return;
        }
        // One gain serves the whole span, because SetVolume renders up to now before it stores a
        // new volume.
        const int32_t gain = VolumeGain(volume);
        while (framesOutput < target) {
            // Each pass stops at the end of the buffer, so one Read does not wrap. The loop relies
            // on the cursor and the size being whole frames, so that at least one frame fits and
            // each pass gets further.
            const uint32_t frames = uint32_t(std::min<uint64_t>(target - framesOutput,
                                                                (memory.Size() - cursor) / frameBytes));
            const uint32_t bytes = frames * frameBytes;
            // Zeros are the silence of a stopped buffer; its cursor stays where it is while
            // framesOutput still grows.
            chunk.assign(bytes, 0);
            if (playing) {
                memory.Read(cursor, bytes, chunk.data());
                ApplyGain(reinterpret_cast<int16_t *>(chunk.data()), bytes / 2, gain);
                cursor = (cursor + bytes) % memory.Size();
            }
            if (keepOutput)
                output.insert(output.end(), chunk.begin(), chunk.end());
            if (wav)
                wav->Append(chunk.data(), chunk.size());
            framesOutput += frames;
        }
    }

    // Sample frames due after `ms` at the device's own rate: floor(ms * framesPerMega /
    // 10^9), split so that no product passes 64 bits for centuries of playing.
    uint64_t FramesDue(uint64_t ms) const
    {
        // For 44104410000 the parts are 44104 and 410000. After 10000 ms, x / 1000 gives 441040
        // and the remainder term 4100000000 / 1000000000 adds 4, so 441044 frames are due.
        const uint64_t whole = framesPerMega / 1000000, part = framesPerMega % 1000000;
        const uint64_t x = ms * whole; // frames * 1000
        return x / 1000 + ((x % 1000) * 1000000 + ms * part) / 1000000000;
    }

    std::mutex lock;
    LoopBuffer memory;
    const WaveFormat format;
    const std::function<uint32_t()> clock;
    const bool keepOutput;
    const bool hasVolume;
    const uint64_t framesPerMega; // sample frames per 10^6 seconds
    uint32_t lastMs;
    uint64_t elapsedMs = 0;
    // Frames accounted for so far, silence included; Render brings it up to FramesDue(elapsedMs).
    uint64_t framesOutput = 0;
    bool playing = false;
    bool released = false;
    uint32_t cursor = 0;
    int32_t volume = 0;
    std::vector<uint8_t> output;
    // Scratch space for Render, kept as a member so its memory is reused between passes.
    std::vector<uint8_t> chunk;
    std::unique_ptr<WavFile> wav;
};

struct VirtualSoundSystem::State {
    explicit State(VirtualSoundConfig c) : config(std::move(c))
    {
        // Filled in once here, so code that makes buffers can count on a clock that can be called.
        if (!config.clock)
            config.clock = [] { return Milliseconds(); };
    }

    std::mutex lock;
    VirtualSoundConfig config;
    // Creations still to be refused, each refusal taking one off. Guarded by `lock`, like the
    // counters below.
    int failCreates = 0;
    int failBufferCreates = 0;
    // Read by every buffer operation: a word of its own, not under `lock`.
    std::atomic<int> lostGeneration{0};
    int devicesCreated = 0;
    int buffersCreated = 0;
    // Shared ownership keeps the state readable after its buffer is gone, until a newer buffer
    // takes its place.
    std::shared_ptr<VirtualBufferState> newest;

    // A device made at generation 0 is lost once the count reaches 1, while one made after that
    // carries 1 and works.
    bool Lost(int generation) const { return generation < lostGeneration.load(std::memory_order_acquire); }
};

namespace {

class VirtualBuffer final : public SoundBuffer {
public:
    VirtualBuffer(std::shared_ptr<VirtualSoundSystem::State> system, int generation,
                  std::shared_ptr<VirtualBufferState> state)
        : system_(std::move(system)), generation_(generation), s_(std::move(state))
    {
    }
    ~VirtualBuffer() override
    {
        std::lock_guard guard(s_->lock);
        // Must come before released is set, since Render does nothing from then on and the last
        // stretch of output would be missing.
        s_->Render();
        s_->playing = false;
        s_->released = true;
    }

    // The format is fixed at creation, since the frame size, the rate and the WAV header are all
    // taken from it.
    Result SetFormat(const WaveFormat &) override { return kInvalidCall; }

    Result Lock(uint32_t offset, uint32_t bytes, void **part1, uint32_t *bytes1, void **part2,
                uint32_t *bytes2, uint32_t flags) override
    {
        uint32_t cursor;
        {
            std::lock_guard guard(s_->lock);
            if (Lost())
                return kBufferLost;
            // Brings the cursor up to the present before it is handed to the memory's Lock.
            s_->Render();
            cursor = s_->cursor;
        }
        return s_->memory.Lock(offset, bytes, cursor, part1, bytes1, part2, bytes2, flags);
    }

    Result Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2) override
    {
        {
            std::lock_guard guard(s_->lock);
            s_->Render();
        }
        const Result r = s_->memory.Unlock(part1, bytes1, part2, bytes2);
        // The memory is unlocked even on a lost device. An error from the memory itself is
        // reported ahead of the loss.
        return r == kOk && Lost() ? kBufferLost : r;
    }

    Result Play(uint32_t, uint32_t, uint32_t flags) override
    {
        // Render always wraps at the end of the buffer, so playing once through is refused.
        // Starting does not move the cursor, so a stopped buffer goes on from where it was.
        if (!(flags & kPlayLooping))
            return kUnsupported;
        return Change([this] { s_->playing = true; });
    }

    Result Stop() override
    {
        return Change([this] { s_->playing = false; });
    }

    // Both positions are the same cursor, and a null pointer skips that one.
    Result GetCurrentPosition(uint32_t *play, uint32_t *write) override
    {
        return Change([&] {
            if (play)
                *play = s_->cursor;
            if (write)
                *write = s_->cursor;
        });
    }

    Result SetCurrentPosition(uint32_t position) override
    {
        if (position >= s_->memory.Size())
            return kInvalidParam;
        // Rounded down to a whole frame, which Render relies on: with 4 bytes a frame, 1003
        // becomes 1000.
        return Change([&] { s_->cursor = position - position % s_->format.blockAlign; });
    }

    Result SetVolume(int32_t volume) override
    {
        if (!s_->hasVolume)
            return kControlUnavail;
        if (volume < kVolumeMin || volume > kVolumeMax)
            return kInvalidParam;
        return Change([&] { s_->volume = volume; });
    }

    Result GetVolume(int32_t *volume) override
    {
        if (!s_->hasVolume)
            return kControlUnavail;
        if (!volume)
            return kInvalidParam;
        return Change([&] { *volume = s_->volume; });
    }

    // Loss shows up in the status bits and the call still gives kOk, which is why this does not go
    // through Change.
    Result GetStatus(uint32_t *status) override
    {
        if (!status)
            return kInvalidParam;
        std::lock_guard guard(s_->lock);
        s_->Render();
        *status = Lost() ? kStatusBufferLost : s_->playing ? kStatusPlaying | kStatusLooping : 0;
        return kOk;
    }

private:
    bool Lost() const { return system_->Lost(generation_); }

    // Plays up to now, then applies `change`; kBufferLost once the device is lost (the
    // buffer then stays silent).
    template <typename F>
    Result Change(F change)
    {
        std::lock_guard guard(s_->lock);
        s_->Render();
        if (Lost()) {
            s_->playing = false;
            return kBufferLost;
        }
        change();
        return kOk;
    }

    std::shared_ptr<VirtualSoundSystem::State> system_;
    const int generation_;
    std::shared_ptr<VirtualBufferState> s_;
};

class VirtualDevice final : public SoundDeviceBase {
public:
    VirtualDevice(std::shared_ptr<VirtualSoundSystem::State> system, int generation)
        : system_(std::move(system)), generation_(generation)
    {
    }

protected:
    Result CreateSecondary(const BufferDesc &desc, std::shared_ptr<SoundBuffer> &buffer) override
    {
        VirtualSoundConfig config;
        {
            std::lock_guard guard(system_->lock);
            // Tested before the demanded failures, so a call on a lost device does not use one up.
            if (generation_ < system_->lostGeneration)
                return kBufferLost;
            if (system_->failBufferCreates > 0) {
                --system_->failBufferCreates;
                return kOutOfMemory;
            }
            // Copied so that allocating the memory and opening the WAV file happen outside the
            // system's lock.
            config = system_->config;
        }
        // Opening the WAV file for writing empties it, so with a wavPath set each new buffer
        // starts that file over.
        auto state = std::make_shared<VirtualBufferState>(
            *desc.format, desc.bufferBytes, config.clock, config.wavPath, config.keepOutput,
            (desc.flags & kBufferCtrlVolume) != 0, config.clockPpm);
        buffer = std::make_shared<VirtualBuffer>(system_, generation_, state);
        std::lock_guard guard(system_->lock);
        system_->newest = std::move(state);
        ++system_->buffersCreated;
        return kOk;
    }

private:
    std::shared_ptr<VirtualSoundSystem::State> system_;
    const int generation_;
};

} // namespace

VirtualSoundSystem::VirtualSoundSystem(VirtualSoundConfig config)
    : state_(std::make_shared<State>(std::move(config)))
{
}

VirtualSoundSystem::~VirtualSoundSystem() = default;

Result VirtualSoundSystem::Create(std::shared_ptr<SoundDevice> &device)
{
    int generation;
    {
        std::lock_guard guard(state_->lock);
        if (state_->failCreates > 0) {
            --state_->failCreates;
            return kNoDriver;
        }
        // Taking the current generation is what lets devices created after a loss work.
        generation = state_->lostGeneration;
        ++state_->devicesCreated;
    }
    try {
        device = std::make_shared<VirtualDevice>(state_, generation);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    return kOk;
}

// Replaces whatever count was left rather than adding to it; 0 ends the failures.
void VirtualSoundSystem::FailCreates(int count)
{
    std::lock_guard guard(state_->lock);
    state_->failCreates = count;
}

void VirtualSoundSystem::FailBufferCreates(int count)
{
    std::lock_guard guard(state_->lock);
    state_->failBufferCreates = count;
}

// Touches no device or buffer. Each one finds out when a later call compares its generation with
// this count.
void VirtualSoundSystem::LoseDevices()
{
    state_->lostGeneration.fetch_add(1, std::memory_order_acq_rel);
}

int VirtualSoundSystem::DevicesCreated()
{
    std::lock_guard guard(state_->lock);
    return state_->devicesCreated;
}

int VirtualSoundSystem::BuffersCreated()
{
    std::lock_guard guard(state_->lock);
    return state_->buffersCreated;
}

namespace {

// The system's lock is released on return, before the caller takes the buffer's own lock, and the
// returned pointer keeps the state alive even if a newer buffer replaces it meanwhile.
std::shared_ptr<VirtualBufferState> NewestOf(VirtualSoundSystem::State &state)
{
    std::lock_guard guard(state.lock);
    return state.newest;
}

} // namespace

// Before the first buffer is made, the view keeps its defaults with exists false. Otherwise it
// renders first, so the cursor and frame count are those of the present moment.
VirtualBufferView VirtualSoundSystem::Newest()
{
    VirtualBufferView view;
    std::shared_ptr<VirtualBufferState> b = NewestOf(*state_);
    if (!b)
        return view;
    std::lock_guard guard(b->lock);
    b->Render();
    view.exists = true;
    view.playing = b->playing;
    view.released = b->released;
    view.playCursor = b->cursor;
    view.volume = b->volume;
    view.size = b->memory.Size();
    view.format = b->format;
    view.framesOutput = b->framesOutput;
    return view;
}

std::vector<uint8_t> VirtualSoundSystem::Output()
{
    std::shared_ptr<VirtualBufferState> b = NewestOf(*state_);
    if (!b)
        return {};
    std::lock_guard guard(b->lock);
    b->Render();
    // A copy, empty if keepOutput was not set when the buffer was made.
    return b->output;
}

} // namespace qelvano::platform::dsound
