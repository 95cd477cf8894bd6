// The choice of the sound system, following RequestedAudioBackend(), and the test override.
#include "platform/dsound.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/alsa/dsound.h"
#include "platform/backend.h"
#include "platform/no_destructor.h"
#include "platform/virtual/dsound.h"

namespace qelvano::platform::dsound {

// The clauses run in order, so the product in the last one is only computed for a bounded rate and
// block size: at most 48000 * 4, which can't wrap. Stereo at 44100 Hz needs blockAlign 4 and
// averageBytesPerSecond 176400.
bool PlayableFormat(const WaveFormat &f)
{
    return f.formatTag == 1 && f.bitsPerSample == 16 && (f.channels == 1 || f.channels == 2) &&
           f.samplesPerSecond >= 8000 && f.samplesPerSecond <= 48000 &&
           f.blockAlign == f.channels * 2 &&
           f.averageBytesPerSecond == f.samplesPerSecond * f.blockAlign;
}

namespace {

// QELVANO_AUDIO=none, or automatic without a device that opens.
class NoSoundSystem final : public SoundSystem {
public:
    Result Create(std::shared_ptr<SoundDevice> &) override { return kNoDriver; }
};

// Null means no override. The pointer doesn't own the system, which must outlive the guard that
// installed it.
std::atomic<SoundSystem *> overridden{nullptr};

SoundSystem &NoSound()
{
    static NoDestructor<NoSoundSystem> none;
    return *none;
}

SoundSystem &Alsa()
{
    static NoDestructor<std::unique_ptr<SoundSystem>> alsa(CreateAlsaSoundSystem(DefaultAlsaDevice()));
    return **alsa;
}

// One virtual system per WAV path asked for (most processes ask for one).
SoundSystem &Virtual(const std::string &wavPath)
{
    struct Systems {
        std::mutex lock;
        std::map<std::string, std::unique_ptr<VirtualSoundSystem>> byPath;
    };
    static NoDestructor<Systems> systems;
    std::lock_guard guard(systems->lock);
    // operator[] inserts a null entry for a new path, and the test below fills it. The reference
    // returned outlives the lock because entries are never erased.
    std::unique_ptr<VirtualSoundSystem> &system = systems->byPath[wavPath];
    if (!system) {
        VirtualSoundConfig config;
        config.wavPath = wavPath;
        system = std::make_unique<VirtualSoundSystem>(config);
    }
    return *system;
}

SoundSystem &Automatic()
{
    // The device is probed once, on the first call, and the answer holds for the rest of the
    // process. Alsa() is only built when the probe succeeds.
    static SoundSystem *const chosen = AlsaDeviceOpens(DefaultAlsaDevice()) ? &Alsa() : &NoSound();
    return *chosen;
}

} // namespace

SoundSystem &Sounds()
{
    // An override wins before the requested backend is even looked up. The acquire pairs with the
    // guard's exchange and store.
    if (SoundSystem *system = overridden.load(std::memory_order_acquire))
        return *system;
    const AudioChoice choice = RequestedAudioBackend();
    switch (choice.backend) {
    case AudioBackend::none:
        return NoSound();
    case AudioBackend::alsa:
        return Alsa();
    case AudioBackend::virtual_:
        return Virtual(choice.wavPath);
    case AudioBackend::automatic:
        break;
    }
    return Automatic();
}

Result DirectSoundCreate(std::shared_ptr<SoundDevice> &device) { return Sounds().Create(device); }

namespace testing {

// Keeping the previous pointer lets guards nest, provided they are destroyed in reverse order: the
// inner one puts the outer one's system back, and the outer one restores null.
SoundSystemOverride::SoundSystemOverride(SoundSystem &system)
    : previous_(overridden.exchange(&system, std::memory_order_acq_rel))
{
}

SoundSystemOverride::~SoundSystemOverride()
{
    overridden.store(previous_, std::memory_order_release);
}

} // namespace testing

} // namespace qelvano::platform::dsound
