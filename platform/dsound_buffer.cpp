/*
 * Holds the sample memory of looping buffers, scales samples by volume, and checks device requests
 * before a backend sees them. Lock copies a region aside and hands out the live memory; until
 * Unlock, Read takes those bytes from the copy, so a reader gets the old sound and never a partial
 * write. The mutex covers only the bookkeeping and copies, while the locked_ flag keeps other
 * writers out between the two calls. CreateSoundBuffer needs a cooperative level set first, builds
 * primary buffers itself and passes checked secondary descriptions to CreateSecondary.
 */
#include "platform/dsound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace qelvano::platform::dsound {

int32_t VolumeGain(int32_t volume)
{
    if (volume <= kVolumeMin)
        return 0;
    if (volume >= kVolumeMax)
        return 65536;
    // Dividing by 2000 turns hundredths of a decibel into a power of ten for amplitude: -2000 (-20
    // dB) gives 65536 * 0.1, rounded to 6554.
    return int32_t(std::lround(65536.0 * std::pow(10.0, double(volume) / 2000.0)));
}

void ApplyGain(int16_t *samples, size_t count, int32_t gain)
{
    if (gain == 65536)
        return;
    // Adding 32768, half a unit, before the shift rounds to nearest: 1000 at gain 6554 becomes
    // 100. Gains up to 65536 can't push a sample out of the 16-bit range.
    for (size_t i = 0; i < count; ++i)
        samples[i] = int16_t((int64_t(samples[i]) * gain + 32768) >> 16);
}

LoopBuffer::LoopBuffer(uint32_t size) : size_(size), content_(size, 0), kept_(size, 0) {}

Result LoopBuffer::Lock(uint32_t offset, uint32_t bytes, uint32_t writeCursor, void **part1,
                        uint32_t *bytes1, void **part2, uint32_t *bytes2, uint32_t flags)
{
    if (!part1 || !bytes1)
        return kInvalidParam;
    if (flags & kLockFromWriteCursor)
        offset = writeCursor;
    // Tested after the write cursor flag, so the entire buffer wins when both are set.
    if (flags & kLockEntireBuffer) {
        offset = 0;
        bytes = size_;
    }
    if (offset >= size_ || bytes == 0 || bytes > size_)
        return kInvalidParam;
    // The part up to the buffer's end comes first and the rest wraps to the start: with size 100,
    // offset 90 and 20 bytes, both parts are 10 bytes.
    const uint32_t first = std::min(bytes, size_ - offset);
    const uint32_t second = bytes - first;
    // The second pair of pointers may be null only when the region doesn't wrap. Refusing here,
    // before anything is marked locked, leaves no state to undo.
    if (second && (!part2 || !bytes2))
        return kInvalidParam;

    std::unique_lock guard(lock_);
    const ThreadId self = CurrentThreadId();
    // Waiting here would never end, since the thread would be waiting for its own Unlock.
    if (locked_ && owner_ == self)
        return kInvalidCall;
    unlocked_.wait(guard, [this] { return !locked_; });
    locked_ = true;
    owner_ = self;
    lockOffset_ = offset;
    lockBytes_ = bytes;
    // kept_ is filled from index 0 whatever the offset, with the wrapped part directly behind the
    // first. Unlock and ReadRun index it by distance from the lock's start.
    std::memcpy(kept_.data(), content_.data() + offset, first);
    std::memcpy(kept_.data() + first, content_.data(), second);
    // The caller writes without the mutex, so Read isn't held up meanwhile; locked_ alone marks
    // the region as taken.
    guard.unlock();

    *part1 = content_.data() + offset;
    *bytes1 = first;
    if (part2)
        *part2 = second ? content_.data() : nullptr;
    if (bytes2)
        *bytes2 = second;
    return kOk;
}

Result LoopBuffer::Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2)
{
    std::unique_lock guard(lock_);
    if (!locked_)
        return kInvalidCall;
    const uint32_t first = std::min(lockBytes_, size_ - lockOffset_);
    const uint32_t second = lockBytes_ - first;
    // A refusal returns with the region still locked, so the caller can call Unlock again with the
    // right parts.
    if (part1 != content_.data() + lockOffset_ || bytes1 > first ||
        (bytes2 && (part2 != content_.data() || bytes2 > second)))
        return kInvalidParam;
    // What was locked and not committed gets its kept content back.
    std::memcpy(content_.data() + lockOffset_ + bytes1, kept_.data() + bytes1, first - bytes1);
    // If 10 + 10 bytes were locked and 10 + 4 are committed, bytes 4 to 9 at the buffer's start
    // are restored from kept_[14] to kept_[19].
    std::memcpy(content_.data() + bytes2, kept_.data() + first + bytes2, second - bytes2);
    locked_ = false;
    owner_ = 0;
    guard.unlock();
    // One wake-up is enough, as only one waiter can take the lock next.
    unlocked_.notify_one();
    return kOk;
}

void LoopBuffer::Read(uint32_t offset, uint32_t bytes, uint8_t *out) const
{
    std::lock_guard guard(lock_);
    // The offset may lie beyond the end and is wrapped; a request longer than the buffer is cut to
    // its size, leaving the rest of `out` untouched.
    offset %= size_;
    bytes = std::min(bytes, size_);
    const uint32_t first = std::min(bytes, size_ - offset);
    ReadRun(offset, first, out);
    ReadRun(0, bytes - first, out + first);
}

void LoopBuffer::ReadRun(uint32_t from, uint32_t bytes, uint8_t *out) const
{
    const uint32_t end = from + bytes;
    for (uint32_t pos = from; pos < end;) {
        // Within a run that does not wrap, the locked region can only begin at its start.
        const uint32_t intoLock = (pos + size_ - lockOffset_) % size_;
        uint32_t run;
        // intoLock is the distance from the lock's start, counted round the end. With size 100 and
        // 20 bytes locked at 90, position 5 gives 15, so the run starts at kept_[15] and covers at
        // most 5 bytes.
        if (locked_ && intoLock < lockBytes_) {
            run = std::min(end - pos, lockBytes_ - intoLock);
            std::memcpy(out + (pos - from), kept_.data() + intoLock, run);
        } else {
            // Unlocked bytes come from the live content, stopping where a locked region begins
            // later in this run; the next pass then switches to kept_.
            run = locked_ && lockOffset_ > pos && lockOffset_ < end ? lockOffset_ - pos : end - pos;
            std::memcpy(out + (pos - from), content_.data() + pos, run);
        }
        pos += run;
    }
}

namespace {

// The primary buffer: the output format, nothing to play.
class PrimaryBuffer final : public SoundBuffer {
public:
    // The priority is fixed at creation: a later SetCooperativeLevel doesn't change a primary
    // buffer that already exists.
    explicit PrimaryBuffer(bool priority) : priority_(priority) {}

    Result SetFormat(const WaveFormat &format) override
    {
        if (!priority_)
            return kPrioLevelNeeded;
        return PlayableFormat(format) ? kOk : kBadFormat;
    }
    Result Lock(uint32_t, uint32_t, void **, uint32_t *, void **, uint32_t *, uint32_t) override
    {
        return kInvalidCall;
    }
    Result Unlock(void *, uint32_t, void *, uint32_t) override { return kInvalidCall; }
    Result Play(uint32_t, uint32_t, uint32_t) override { return kInvalidCall; }
    Result Stop() override { return kInvalidCall; }
    Result GetCurrentPosition(uint32_t *, uint32_t *) override { return kInvalidCall; }
    Result SetCurrentPosition(uint32_t) override { return kInvalidCall; }
    Result SetVolume(int32_t) override { return kControlUnavail; }
    Result GetVolume(int32_t *) override { return kControlUnavail; }
    Result GetStatus(uint32_t *status) override
    {
        if (!status)
            return kInvalidParam;
        *status = 0;
        return kOk;
    }

private:
    const bool priority_;
};

bool ZeroGuid(const Guid &guid)
{
    return std::all_of(std::begin(guid.bytes), std::end(guid.bytes), [](uint8_t b) { return b == 0; });
}

} // namespace

Result SoundDeviceBase::SetCooperativeLevel(WindowHandle window, uint32_t level)
{
    // Sound on this platform belongs to no window: any window, or none, is accepted.
    (void)window;
    // Zero is refused too, so level_ stays 0 only until the first successful call, which
    // CreateSoundBuffer reads as "no level set".
    if (level != kCooperativeNormal && level != kCooperativePriority)
        return kInvalidParam;
    std::lock_guard guard(lock_);
    level_ = level;
    return kOk;
}

Result SoundDeviceBase::CreateSoundBuffer(const BufferDesc &desc,
                                          std::shared_ptr<SoundBuffer> &buffer)
{
    uint32_t level;
    {
        // The level is copied out so that the lock isn't held while a backend creates its buffer.
        std::lock_guard guard(lock_);
        level = level_;
    }
    if (!level)
        return kPrioLevelNeeded;
    if (!ZeroGuid(desc.algorithm3d))
        return kInvalidParam;
    if (desc.flags & kBufferPrimary) {
        if (desc.bufferBytes != 0 || desc.format)
            return kInvalidParam;
        try {
            buffer = std::make_shared<PrimaryBuffer>(level == kCooperativePriority);
        } catch (const std::bad_alloc &) {
            return kOutOfMemory;
        }
        return kOk;
    }
    if (!desc.format || desc.bufferBytes < kBufferMinBytes || desc.bufferBytes > kBufferMaxBytes)
        return kInvalidParam;
    if (!PlayableFormat(*desc.format))
        return kBadFormat;
    // Only whole sample frames fit: 4098 bytes pass for mono (2 per frame) but not for stereo (4).
    // The format check above must come first, as it rules out a zero blockAlign.
    if (desc.bufferBytes % desc.format->blockAlign)
        return kInvalidParam;
    try {
        return CreateSecondary(desc, buffer);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
}

} // namespace qelvano::platform::dsound
