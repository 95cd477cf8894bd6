// The sound device: a DirectSound-shaped service that the audio player plays through.
//
// A SoundSystem creates devices (DirectSoundCreate on the default device); a SoundDevice
// takes a cooperative level and makes buffers: the primary buffer, which only takes the
// output format, and looping secondary buffers of 16-bit PCM that the caller fills
// through a two-part Lock/Unlock while the device plays them from its play cursor.
//
// Results are DirectSound's codes (kOk, kBufferLost, ...), so that a Windows build can
// pass the real ones through. Objects are reference-counted like DirectSound's: a
// shared_ptr is one reference, and resetting it is the release. A buffer keeps its
// device's state alive; releasing the last reference to a buffer stops it.
//
// Threads: every operation may be called from any thread. Lock gives the caller the
// locked region until Unlock; a second Lock of the same buffer from another thread waits
// for that Unlock, a second Lock from the same thread gives kInvalidCall. The device's
// own playing (a feeder thread, or the clock) never sees half of a locked write: what is
// written between Lock and Unlock becomes the buffer's content at Unlock.
//
// A device that fails while playing (unplugged, gone) gives kBufferLost from then on;
// nothing is retried and nothing crashes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace qelvano::platform::dsound {

using Result = int32_t;

// DirectSound's result codes (MAKE_DSHRESULT and the system's generic ones).
constexpr Result kOk = 0;
constexpr Result kGeneric = int32_t(0x80004005);         // DSERR_GENERIC
constexpr Result kUnsupported = int32_t(0x80004001);     // DSERR_UNSUPPORTED
constexpr Result kInvalidParam = int32_t(0x80070057);    // DSERR_INVALIDPARAM
constexpr Result kOutOfMemory = int32_t(0x8007000E);     // DSERR_OUTOFMEMORY
constexpr Result kControlUnavail = int32_t(0x8878001E);  // DSERR_CONTROLUNAVAIL
constexpr Result kInvalidCall = int32_t(0x88780032);     // DSERR_INVALIDCALL
constexpr Result kPrioLevelNeeded = int32_t(0x88780046); // DSERR_PRIOLEVELNEEDED
constexpr Result kBadFormat = int32_t(0x88780064);       // DSERR_BADFORMAT
constexpr Result kNoDriver = int32_t(0x88780078);        // DSERR_NODRIVER
constexpr Result kBufferLost = int32_t(0x88780096);      // DSERR_BUFFERLOST

// Cooperative levels.
constexpr uint32_t kCooperativeNormal = 1;   // DSSCL_NORMAL
constexpr uint32_t kCooperativePriority = 2; // DSSCL_PRIORITY

// Buffer description flags (BufferDesc::flags).
constexpr uint32_t kBufferPrimary = 0x1;       // DSBCAPS_PRIMARYBUFFER
constexpr uint32_t kBufferCtrlVolume = 0x80;   // DSBCAPS_CTRLVOLUME
constexpr uint32_t kBufferGlobalFocus = 0x8000; // DSBCAPS_GLOBALFOCUS

// Play flags.
constexpr uint32_t kPlayLooping = 1; // DSBPLAY_LOOPING

// Lock flags.
constexpr uint32_t kLockFromWriteCursor = 1; // DSBLOCK_FROMWRITECURSOR
constexpr uint32_t kLockEntireBuffer = 2;    // DSBLOCK_ENTIREBUFFER

// Status bits (GetStatus).
constexpr uint32_t kStatusPlaying = 0x1;    // DSBSTATUS_PLAYING
constexpr uint32_t kStatusBufferLost = 0x2; // DSBSTATUS_BUFFERLOST
constexpr uint32_t kStatusLooping = 0x4;    // DSBSTATUS_LOOPING

// Volume in hundredths of a decibel: 0 is the sound as written, -10000 silence.
constexpr int32_t kVolumeMax = 0;
constexpr int32_t kVolumeMin = -10000;

// Buffer sizes a secondary buffer may have (DSBSIZE_MIN, DSBSIZE_MAX).
constexpr uint32_t kBufferMinBytes = 4;
constexpr uint32_t kBufferMaxBytes = 0x0FFFFFFF;

// The PCM format record (WAVEFORMATEX). The devices play tag 1 (PCM), 16 bits per
// sample, one or two channels, 8000 to 48000 samples per second; blockAlign and
// averageBytesPerSecond must agree with those.
struct WaveFormat {
    uint16_t formatTag = 1;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;

    bool operator==(const WaveFormat &) const = default;
};

// Whether the devices play `format` (see WaveFormat).
bool PlayableFormat(const WaveFormat &format);

struct Guid {
    uint8_t bytes[16] = {};
};

// What CreateSoundBuffer is asked for (DSBUFFERDESC).
struct BufferDesc {
    uint32_t flags = 0;       // kBuffer... bits
    uint32_t bufferBytes = 0; // secondary: kBufferMinBytes to kBufferMaxBytes; primary: 0
    const WaveFormat *format = nullptr; // secondary: the PCM it holds; primary: none
    Guid algorithm3d;         // must be all zero
};

class SoundBuffer {
public:
    virtual ~SoundBuffer() = default;

    // Primary buffer only: the output format. kOk, kBadFormat, kInvalidCall (secondary).
    virtual Result SetFormat(const WaveFormat &format) = 0;

    // Secondary buffers. Locks `bytes` bytes at `offset` (with kLockFromWriteCursor at
    // the write cursor, with kLockEntireBuffer the whole buffer): the first part runs to
    // the end of the buffer at most, the second part, when the region wraps, from the
    // start (null and 0 when it does not). The parts hold the buffer's current content.
    // kInvalidParam for an offset outside the buffer or more bytes than it holds.
    virtual Result Lock(uint32_t offset, uint32_t bytes, void **part1, uint32_t *bytes1,
                        void **part2, uint32_t *bytes2, uint32_t flags) = 0;
    // Ends the lock with the parts Lock gave: they become the buffer's content. The
    // counts may be smaller than the locked ones (only so much was written). kInvalidParam
    // for parts that are not the locked ones, kInvalidCall when nothing is locked.
    virtual Result Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2) = 0;
    // Plays from the play cursor, round the buffer (flags must hold kPlayLooping).
    virtual Result Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
    // Stops; the play cursor stays where the sound stopped.
    virtual Result Stop() = 0;
    // The play cursor (the byte being heard) and the write cursor (the first byte that
    // may still be written without being late); either pointer may be null.
    virtual Result GetCurrentPosition(uint32_t *play, uint32_t *write) = 0;
    // Moves the play cursor (rounded down to a whole sample frame); kInvalidParam
    // beyond the buffer.
    virtual Result SetCurrentPosition(uint32_t position) = 0;
    // kVolumeMin to kVolumeMax, else kInvalidParam; kControlUnavail without
    // kBufferCtrlVolume.
    virtual Result SetVolume(int32_t volume) = 0;
    virtual Result GetVolume(int32_t *volume) = 0;
    virtual Result GetStatus(uint32_t *status) = 0;
};

class SoundDevice {
public:
    virtual ~SoundDevice() = default;

    // kCooperativeNormal or kCooperativePriority with a window (0 is refused with
    // kInvalidParam, as DirectSound refuses a null window). Buffers need a level first.
    virtual Result SetCooperativeLevel(WindowHandle window, uint32_t level) = 0;
    // A primary buffer (kBufferPrimary, no size, no format) or a secondary buffer
    // (a size and a playable format), silent at first. kOk and the buffer, else
    // kInvalidParam, kBadFormat, kPrioLevelNeeded (no cooperative level, or a primary
    // buffer's format without priority), kOutOfMemory, kBufferLost.
    virtual Result CreateSoundBuffer(const BufferDesc &desc,
                                     std::shared_ptr<SoundBuffer> &buffer) = 0;
};

class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    // Creates a device on the default output. kOk and the device, else kNoDriver.
    virtual Result Create(std::shared_ptr<SoundDevice> &device) = 0;
};

// The process's sound system, as RequestedAudioBackend() chose it at first use (or the
// test override): alsa, virtual, or none (every Create gives kNoDriver). Never destroyed.
SoundSystem &Sounds();

// DirectSoundCreate with no device GUID: Sounds().Create(device).
Result DirectSoundCreate(std::shared_ptr<SoundDevice> &device);

namespace testing {

// Makes `system` what Sounds() returns for the guard's lifetime. Guards nest. Install
// and remove them only while no other thread uses Sounds().
class SoundSystemOverride final {
public:
    explicit SoundSystemOverride(SoundSystem &system);
    ~SoundSystemOverride();
    SoundSystemOverride(const SoundSystemOverride &) = delete;
    SoundSystemOverride &operator=(const SoundSystemOverride &) = delete;

private:
    SoundSystem *previous_;
};

} // namespace testing

} // namespace qelvano::platform::dsound
