// What both sound backends share: the memory of a looping secondary buffer with its
// two-part Lock/Unlock, and the volume applied to the samples that are played.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dsound.h"
#include "platform/thread.h"

namespace qelvano::platform::dsound {

// Linear gain of a volume in hundredths of a decibel, in 1/65536 units: 65536 at
// kVolumeMax (the samples unchanged), 0 at kVolumeMin (silence).
int32_t VolumeGain(int32_t volume);
// Scales `count` 16-bit samples in place by `gain` (from VolumeGain), rounding to nearest.
void ApplyGain(int16_t *samples, size_t count, int32_t gain);

// The bytes of a looping buffer. A Lock hands out the region of the buffer itself, as
// DirectSound does, and first keeps the region's content aside: until Unlock, Read gives
// that kept content for the locked bytes, so the device may read at any time without
// seeing half a write, and the writer's bytes are copied once.
class LoopBuffer final {
public:
    explicit LoopBuffer(uint32_t size);

    uint32_t Size() const { return size_; }

    // The Lock and Unlock of SoundBuffer; `writeCursor` is where kLockFromWriteCursor
    // starts.
    Result Lock(uint32_t offset, uint32_t bytes, uint32_t writeCursor, void **part1,
                uint32_t *bytes1, void **part2, uint32_t *bytes2, uint32_t flags);
    Result Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2);

    // Copies `bytes` (at most Size()) from `offset`, round the end, into `out`.
    void Read(uint32_t offset, uint32_t bytes, uint8_t *out) const;

private:
    // Read of [from, from + bytes) without a wrap; under lock_.
    void ReadRun(uint32_t from, uint32_t bytes, uint8_t *out) const;

    const uint32_t size_;
    // Outside lock_ only the locked region is written, by the Lock's owner alone.
    std::vector<uint8_t> content_;

    mutable std::mutex lock_;
    std::condition_variable unlocked_;
    bool locked_ = false;
    ThreadId owner_ = 0;
    uint32_t lockOffset_ = 0;
    uint32_t lockBytes_ = 0;
    std::vector<uint8_t> kept_; // the locked region's content at Lock, from its start
};

// The device operations both backends share: the cooperative level, the primary buffer
// (which only keeps its format) and the checks of a secondary buffer's description,
// before the backend makes the buffer itself.
class SoundDeviceBase : public SoundDevice {
public:
    Result SetCooperativeLevel(WindowHandle window, uint32_t level) final;
    Result CreateSoundBuffer(const BufferDesc &desc, std::shared_ptr<SoundBuffer> &buffer) final;

protected:
    // A secondary buffer for a checked description (a playable format, a valid size).
    virtual Result CreateSecondary(const BufferDesc &desc,
                                   std::shared_ptr<SoundBuffer> &buffer) = 0;

private:
    std::mutex lock_;
    uint32_t level_ = 0;
};

} // namespace qelvano::platform::dsound
