// The sound system the backend table chooses, and the test override.
#include "platform/dsound.h"

#include <atomic>

#include "platform/backend.h"

namespace qelvano::platform::dsound {

bool PlayableFormat(const WaveFormat &f)
{
    // Both derived fields must match exactly: 44100 Hz stereo needs blockAlign 4 and 176400 bytes
    // per second. extraSize is not checked.
    return f.formatTag == 1 && f.bitsPerSample == 16 && (f.channels == 1 || f.channels == 2) &&
           f.samplesPerSecond >= 8000 && f.samplesPerSecond <= 48000 &&
           f.blockAlign == f.channels * 2 &&
           f.averageBytesPerSecond == f.samplesPerSecond * f.blockAlign;
}

namespace {

std::atomic<SoundSystem *> overridden{nullptr};

} // namespace

SoundSystem &Sounds()
{
    // Acquire pairs with the guards' release, so the installed object's construction is visible
    // here.
    if (SoundSystem *system = overridden.load(std::memory_order_acquire))
        return *system;
    return ActiveSounds();
}

Result DirectSoundCreate(std::shared_ptr<SoundDevice> &device) { return Sounds().Create(device); }

namespace testing {

SoundSystemOverride::SoundSystemOverride(SoundSystem &system)
    : previous_(overridden.exchange(&system, std::memory_order_acq_rel))
{
}

SoundSystemOverride::~SoundSystemOverride()
{
    // Each guard puts back the pointer it replaced, so nested guards must end in reverse order;
    // the outermost restores null, which returns Sounds() to ActiveSounds().
    overridden.store(previous_, std::memory_order_release);
}

} // namespace testing

} // namespace qelvano::platform::dsound
