/*
 * Plays looping sound buffers on ALSA, each through its own device handle and its own thread.
 * Callers write samples into shared memory and change a small state (playing, lost, feed cursor,
 * volume) under one mutex; the feeder thread reads that state, copies samples from the feed
 * cursor, scales them and queues them on the device. An eventfd cuts the feeder's sleep short when
 * playback starts or the buffer goes away. Positions are worked out on demand from the feed cursor
 * and what is still queued. A buffer has to be started successfully before it is handed out, which
 * the device class sees to.
 */
#include "platform/alsa/dsound.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/alsa/pcm.h"
#include "platform/dsound_buffer.h"
#include "platform/unique_fd.h"

namespace qelvano::platform::dsound {

namespace {

using Clock = std::chrono::steady_clock;

// The device's own buffer: about 50 ms, in periods of about 12 ms.
constexpr unsigned kDeviceLatencyUs = 50000;
// The longest the feeder sleeps without looking at its state again.
constexpr int kMaxWaitMs = 200;

// One buffer with its device and feeder. Callers' methods and the feeder meet under lock_; once
// lost_ is set nothing clears it, so a lost buffer stays lost until it is destroyed.
class AlsaBuffer final : public SoundBuffer {
public:
    AlsaBuffer(const WaveFormat &format, uint32_t size, bool hasVolume)
        : memory_(size), format_(format), hasVolume_(hasVolume)
    {
    }

    // Opens and sets up the device and starts the feeder.
    Result Start(const std::string &device)
    {
        int r = alsa::Pcm::Open(device, pcm_);
        if (r < 0)
            return kBufferLost;
        snd_pcm_uframes_t period = 0, buffer = 0;
        // -EINVAL is taken as the device refusing the format; other errors count as a lost device.
        if ((r = pcm_.Configure(format_.channels, format_.samplesPerSecond, kDeviceLatencyUs,
                                period, buffer)) < 0)
            return r == -EINVAL ? kBadFormat : kBufferLost;
        stats_.periodFrames = uint32_t(period);
        stats_.bufferFrames = uint32_t(buffer);
        wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake_.isValid())
            return kOutOfMemory;
        // Room for a full device buffer, the most one round of FeedSome copies, so the feeder
        // never has to grow it.
        chunk_.resize(size_t(buffer) * format_.channels);
        // Started last: the feeder uses the device, the sizes, wake_ and chunk_ without checking
        // that they are set up.
        feeder_ = std::thread([this] { Feed(); });
        return kOk;
    }

    // Ends the sound at once rather than letting the queue play out. lock_ is released before the
    // join, because the feeder needs it to see quit_; joining with it held would deadlock.
    ~AlsaBuffer() override
    {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
            if (playing_ && !lost_)
                pcm_.DropAndPrepare();
            playing_ = false;
        }
        Wake();
        // Not joinable when Start failed before making the thread.
        if (feeder_.joinable())
            feeder_.join();
    }

    Result SetFormat(const WaveFormat &) override { return kInvalidCall; }

    // The feed cursor serves as the write cursor: bytes before it have already been copied out for
    // the device. lock_ covers only the reading of the cursor, so the feeder can go on while the
    // caller holds the region.
    Result Lock(uint32_t offset, uint32_t bytes, void **part1, uint32_t *bytes1, void **part2,
                uint32_t *bytes2, uint32_t flags) override
    {
        uint32_t writeCursor;
        {
            std::lock_guard guard(lock_);
            if (lost_)
                return kBufferLost;
            writeCursor = feedCursor_;
        }
        return memory_.Lock(offset, bytes, writeCursor, part1, bytes1, part2, bytes2, flags);
    }

    Result Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2) override
    {
        return memory_.Unlock(part1, bytes1, part2, bytes2);
    }

    // Only looping playback is supported. Playing a buffer that already plays changes nothing but
    // wakes the feeder.
    Result Play(uint32_t, uint32_t, uint32_t flags) override
    {
        if (!(flags & kPlayLooping))
            return kUnsupported;
        {
            std::lock_guard guard(lock_);
            if (lost_)
                return kBufferLost;
            if (!playing_) {
                playing_ = true;
                // A fresh clock base keeps the time spent stopped from counting as time to catch
                // up on; the feeder may again run at most one device buffer ahead.
                base_ = Clock::now();
                fedSinceBase_ = 0;
            }
        }
        Wake();
        return kOk;
    }

    Result Stop() override
    {
        std::lock_guard guard(lock_);
        if (lost_)
            return kBufferLost;
        if (!playing_)
            return kOk;
        // Rewinds to the position being heard, so the next Play resumes with the first unheard
        // byte. This has to come before playing_ is cleared and the queue dropped, since either
        // would make the queued amount 0 and skip that sound.
        feedCursor_ = PlayCursor();
        playing_ = false;
        if (pcm_.DropAndPrepare() < 0)
            Lose();
        return kOk;
    }

    // Both cursors are taken under one lock, so they belong to the same moment. Either pointer may
    // be null.
    Result GetCurrentPosition(uint32_t *play, uint32_t *write) override
    {
        std::lock_guard guard(lock_);
        if (lost_)
            return kBufferLost;
        if (play)
            *play = PlayCursor();
        if (write)
            *write = feedCursor_;
        return kOk;
    }

    // The position must lie inside the buffer and is rounded down to a whole frame: with 4-byte
    // frames, 1003 becomes 1000.
    Result SetCurrentPosition(uint32_t position) override
    {
        if (position >= memory_.Size())
            return kInvalidParam;
        std::lock_guard guard(lock_);
        if (lost_)
            return kBufferLost;
        // What the device has queued is heard first, then the buffer from the new
        // position: nothing is heard twice or left out, and the cursor reaches the new
        // position once the queue has played.
        position -= position % format_.blockAlign;
        feedCursor_ = position;
        return kOk;
    }

    Result SetVolume(int32_t volume) override
    {
        if (!hasVolume_)
            return kControlUnavail;
        if (volume < kVolumeMin || volume > kVolumeMax)
            return kInvalidParam;
        std::lock_guard guard(lock_);
        if (lost_)
            return kBufferLost;
        // Applied to samples as they are copied out, so what the device already has queued keeps
        // the old volume.
        volume_ = volume;
        return kOk;
    }

    Result GetVolume(int32_t *volume) override
    {
        if (!hasVolume_)
            return kControlUnavail;
        if (!volume)
            return kInvalidParam;
        std::lock_guard guard(lock_);
        *volume = volume_;
        // The volume is stored in the caller's variable even when the buffer is lost.
        return lost_ ? kBufferLost : kOk;
    }

    // A lost buffer is reported in the status bits, with kOk as the result. Playing always comes
    // with looping, as Play accepts nothing else.
    Result GetStatus(uint32_t *status) override
    {
        if (!status)
            return kInvalidParam;
        std::lock_guard guard(lock_);
        *status = lost_ ? kStatusBufferLost : playing_ ? kStatusPlaying | kStatusLooping : 0;
        return kOk;
    }

    AlsaFeederStats Stats()
    {
        std::lock_guard guard(lock_);
        return stats_;
    }

private:
    // Brings a position into 0 to size - 1, also from below zero, where % gives a negative
    // remainder: with size 8000, -3000 stays -3000, then 5000 is the result.
    uint32_t Wrap(int64_t position) const
    {
        const int64_t size = memory_.Size();
        return uint32_t(((position % size) + size) % size);
    }

    // Bytes the device has queued and not played. Under lock_. A device held to the
    // clock (one that takes frames at once, ALSA's null PCM) has played only what the
    // clock let pass: the rest counts as queued, as it would on a sound card.
    int64_t QueuedBytes()
    {
        if (!playing_ || lost_)
            return 0;
        // An error from the device counts as nothing queued.
        const snd_pcm_sframes_t reported = pcm_.Queued();
        uint64_t queued = reported > 0 ? uint64_t(reported) : 0;
        const uint64_t elapsed = uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - base_).count());
        const uint64_t due = elapsed * format_.samplesPerSecond / 1000000;
        // At 48000 Hz, 10 ms after the base 480 frames are due. If 2400 were fed and the device
        // reports none queued, 1920 still count as queued.
        if (fedSinceBase_ > due)
            queued = std::max(queued, fedSinceBase_ - due);
        return int64_t(queued) * format_.blockAlign;
    }

    // Call under lock_. With the feed cursor at 1000 and 4000 bytes queued in a buffer of 8000,
    // the result is 5000.
    uint32_t PlayCursor() { return Wrap(int64_t(feedCursor_) - QueuedBytes()); }

    // Call under lock_. The feeder thread keeps running but leaves the device alone from here on.
    void Lose()
    {
        lost_ = true;
        playing_ = false;
    }

    // Several wakes before the feeder looks add up in the eventfd and end a single sleep. The
    // result can be ignored: a full counter is already readable.
    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_.get(), &one, sizeof one);
    }

    // Queues what the device and the clock allow. Returns how long to wait (ms) before
    // the next look; `fds` are the device's descriptors to wait on for room, or empty.
    int FeedSome(std::vector<struct pollfd> &fds)
    {
        fds.clear();
        const uint32_t frameBytes = format_.blockAlign;
        const snd_pcm_uframes_t period = stats_.periodFrames;
        // The limit on rounds, recoveries included, bounds how long lock_ is held; the 1 ms wait
        // after the last one lets callers in.
        for (int round = 0; round < 8; ++round) {
            const snd_pcm_sframes_t avail = pcm_.Avail();
            if (avail < 0) {
                if (!RecoverFrom(int(avail)))
                    return kMaxWaitMs;
                continue;
            }
            // A device that keeps frames queued paces itself; one that takes every frame
            // at once is held to the clock, at most a device buffer ahead of it.
            const Clock::time_point now = Clock::now();
            const snd_pcm_sframes_t queued = pcm_.Queued();
            // With at least a period queued the device is pacing itself, so the clock starts over
            // and allows a whole device buffer; only the device's room limits it then.
            if (queued >= snd_pcm_sframes_t(period)) {
                base_ = now;
                fedSinceBase_ = 0;
            }
            const uint64_t elapsed = uint64_t(
                std::chrono::duration_cast<std::chrono::microseconds>(now - base_).count());
            const uint64_t allowedTotal =
                elapsed * format_.samplesPerSecond / 1000000 + stats_.bufferFrames;
            // For 48000 Hz and a device buffer of 2400 frames, 10 ms after the base 2880 frames
            // are allowed in total; with 2400 fed, 480 remain.
            const uint64_t allowed = allowedTotal > fedSinceBase_ ? allowedTotal - fedSinceBase_ : 0;
            // The device buffer bounds the copy to what chunk_ holds, and the memory size keeps
            // one read from going round the loop more than once.
            const snd_pcm_uframes_t frames = snd_pcm_uframes_t(
                std::min<uint64_t>({uint64_t(avail), allowed, stats_.bufferFrames,
                                    memory_.Size() / frameBytes}));
            if (frames < period) {
                // The clock is what holds it back, so sleep until the missing frames are due: 480
                // allowed of a 600-frame period at 48000 Hz gives 2 ms. The minimum of 1 keeps a
                // tiny shortfall from rounding to 0 and making the feeder spin.
                if (allowed < period)
                    return int(std::max<uint64_t>(1, (period - allowed) * 1000 / format_.samplesPerSecond));
                // Here the device lacks room, so its descriptors end the wait. If they can't be
                // had, the timeout does.
                if (pcm_.PollDescriptors(fds) < 0)
                    fds.clear();
                return kMaxWaitMs;
            }
            const uint32_t bytes = uint32_t(frames) * frameBytes;
            memory_.Read(feedCursor_, bytes, reinterpret_cast<uint8_t *>(chunk_.data()));
            // Scales the copy, leaving the caller's samples in memory_ as written.
            ApplyGain(chunk_.data(), frames * format_.channels, VolumeGain(volume_));
            const snd_pcm_sframes_t written = pcm_.Write(chunk_.data(), frames);
            if (written < 0) {
                if (!RecoverFrom(int(written)))
                    return kMaxWaitMs;
                continue;
            }
            // Advances by what was accepted, not by what was offered; the remainder is read again
            // in the next round.
            feedCursor_ = Wrap(int64_t(feedCursor_) + written * int64_t(frameBytes));
            fedSinceBase_ += uint64_t(written);
            stats_.framesWritten += uint64_t(written);
        }
        return 1;
    }

    // An underrun or a suspend is recovered; anything else loses the device.
    bool RecoverFrom(int error)
    {
        if (error == -EPIPE || error == -ESTRPIPE) {
            ++stats_.underruns;
            if (pcm_.Recover(error) >= 0) {
                base_ = Clock::now();
                fedSinceBase_ = 0;
                return true;
            }
        }
        Lose();
        return false;
    }

    // lock_ is held while feeding but not during poll, so callers are not blocked while the feeder
    // sleeps.
    void Feed()
    {
        std::vector<struct pollfd> fds;
        for (;;) {
            int timeout = kMaxWaitMs;
            {
                std::lock_guard guard(lock_);
                if (quit_)
                    return;
                if (playing_ && !lost_)
                    timeout = FeedSome(fds);
                else
                    fds.clear();
            }
            // Added last, which is why fds.back() below finds it behind any device descriptors.
            fds.push_back({wake_.get(), POLLIN, 0});
            poll(fds.data(), nfds_t(fds.size()), timeout);
            if (fds.back().revents & POLLIN) {
                uint64_t count = 0;
                // Reading resets the counter to 0; otherwise poll would return at once on every
                // pass.
                [[maybe_unused]] const ssize_t n = read(wake_.get(), &count, sizeof count);
            }
        }
    }

    LoopBuffer memory_;
    const WaveFormat format_;
    const bool hasVolume_;

    // Guards what follows and every call on pcm_ (the feeder's and the callers').
    std::mutex lock_;
    alsa::Pcm pcm_;
    bool playing_ = false;
    bool quit_ = false;
    bool lost_ = false;
    uint32_t feedCursor_ = 0; // the next byte the device gets
    int32_t volume_ = 0;
    Clock::time_point base_;
    // Frames written since base_; the two are reset together, or the clock allowance would be
    // wrong.
    uint64_t fedSinceBase_ = 0;
    AlsaFeederStats stats_;
    std::vector<int16_t> chunk_;

    UniqueFd wake_;
    std::thread feeder_;
};

class AlsaDevice final : public SoundDeviceBase {
public:
    explicit AlsaDevice(std::string name) : name_(std::move(name)) {}

protected:
    // Each buffer opens the device for itself. `buffer` is set only on success; a failed one is
    // destroyed on return.
    Result CreateSecondary(const BufferDesc &desc, std::shared_ptr<SoundBuffer> &buffer) override
    {
        auto made = std::make_shared<AlsaBuffer>(*desc.format, desc.bufferBytes,
                                                 (desc.flags & kBufferCtrlVolume) != 0);
        const Result r = made->Start(name_);
        if (r != kOk)
            return r;
        buffer = std::move(made);
        return kOk;
    }

private:
    const std::string name_;
};

class AlsaSoundSystem final : public SoundSystem {
public:
    explicit AlsaSoundSystem(std::string name) : name_(std::move(name)) {}

    // Only tests that the device opens; the handle that plays is opened later, per buffer.
    Result Create(std::shared_ptr<SoundDevice> &device) override
    {
        if (!AlsaDeviceOpens(name_))
            return kNoDriver;
        try {
            device = std::make_shared<AlsaDevice>(name_);
        } catch (const std::bad_alloc &) {
            return kOutOfMemory;
        }
        return kOk;
    }

private:
    const std::string name_;
};

} // namespace

std::string DefaultAlsaDevice()
{
    const char *name = std::getenv("QELVANO_ALSA_DEVICE");
    return name && *name ? std::string(name) : std::string("default");
}

bool AlsaDeviceOpens(const std::string &name)
{
    alsa::Pcm pcm;
    // The handle closes when `pcm` goes out of scope, so the test does not keep the device
    // occupied.
    return alsa::Pcm::Open(name, pcm) == 0;
}

std::unique_ptr<SoundSystem> CreateAlsaSoundSystem(const std::string &name)
{
    return std::make_unique<AlsaSoundSystem>(name);
}

// Leaves `stats` untouched when the buffer is of another kind.
bool AlsaBufferStats(SoundBuffer &buffer, AlsaFeederStats &stats)
{
    auto *alsa = dynamic_cast<AlsaBuffer *>(&buffer);
    if (!alsa)
        return false;
    stats = alsa->Stats();
    return true;
}

} // namespace qelvano::platform::dsound
