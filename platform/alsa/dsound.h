// The alsa sound system: each secondary buffer plays through a PCM device of its own
// (the default one unless QELVANO_ALSA_DEVICE names another). A feeder thread hands the
// device the looping buffer from the feed cursor, a period at a time and at the buffer's
// volume, as the device makes room; the play cursor is the feed cursor less what the
// device still has queued, so it is the position being heard. Underruns are recovered;
// a device that fails for good makes the buffer give kBufferLost.
//
// A device that takes samples faster than they can be heard (ALSA's null PCM, which
// tests use) is held to the clock: the feeder never gets more than a device buffer ahead
// of real time.
//
// This header is free of ALSA.
#pragma once

#include <memory>
#include <string>

#include "platform/dsound.h"

namespace qelvano::platform::dsound {

// QELVANO_ALSA_DEVICE when set and not empty, else "default".
std::string DefaultAlsaDevice();
// Whether the PCM device `name` opens for playback.
bool AlsaDeviceOpens(const std::string &name);

// A sound system on the PCM device `name`; its Create gives kNoDriver while the device
// does not open.
std::unique_ptr<SoundSystem> CreateAlsaSoundSystem(const std::string &name);

// What a buffer's feeder has done, for tests and benchmarks.
struct AlsaFeederStats {
    uint64_t framesWritten = 0;
    uint64_t underruns = 0;
    uint32_t periodFrames = 0;
    uint32_t bufferFrames = 0;
};
// The stats of an alsa secondary buffer; false for any other buffer.
bool AlsaBufferStats(SoundBuffer &buffer, AlsaFeederStats &stats);

} // namespace qelvano::platform::dsound
