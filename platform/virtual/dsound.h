// The virtual sound system: buffers whose play cursor advances with a millisecond clock
// (Milliseconds(), or a clock the test drives), with no sound card. What each secondary
// buffer outputs is its timeline from its creation on: silence while it is stopped, and
// while it plays the samples passing under the play cursor at the buffer's volume. That
// output can be written to a WAV file (QELVANO_AUDIO=virtual:FILE.wav) and kept in memory
// for tests. Faults are made on demand: devices that cannot be created, buffers that
// cannot be made, devices that are lost while they play.
//
// The cursor moves lazily: every operation on a buffer (and Output()) first plays the
// time that passed since the last one, so the output is exact to the sample frame
// whatever the clock does between calls. A device whose clock is off (clockPpm) plays
// that many more or fewer sample frames per second. Every operation may be called from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsound.h"

namespace qelvano::platform::dsound {

struct VirtualSoundConfig {
    std::function<uint32_t()> clock; // the millisecond clock; empty: Milliseconds()
    std::string wavPath;             // set: each new secondary buffer writes its output there
    bool keepOutput = false;         // keep the newest buffer's output for Output()
    // How far the device's sample clock is off its nominal rate, in parts per million
    // (positive: it plays faster), as a sound card's crystal is off the system clock.
    int32_t clockPpm = 0;
};

// What the newest secondary buffer shows (its last state once it was released).
struct VirtualBufferView {
    bool exists = false;
    bool playing = false;
    bool released = false;
    uint32_t playCursor = 0;
    int32_t volume = 0;
    uint32_t size = 0;
    WaveFormat format;
    uint64_t framesOutput = 0; // sample frames of output so far, silence included
};

class VirtualSoundSystem final : public SoundSystem {
public:
    explicit VirtualSoundSystem(VirtualSoundConfig config = {});
    ~VirtualSoundSystem() override;

    Result Create(std::shared_ptr<SoundDevice> &device) override;

    // The next `count` Create calls give kNoDriver; the next `count` secondary buffer
    // creations give kOutOfMemory.
    void FailCreates(int count);
    void FailBufferCreates(int count);
    // Every device and buffer made so far fails with kBufferLost from now on (a device
    // unplugged while it plays); later ones work.
    void LoseDevices();

    int DevicesCreated();
    int BuffersCreated(); // secondary buffers
    VirtualBufferView Newest();
    // The newest secondary buffer's output so far (with keepOutput), bytes of its format.
    std::vector<uint8_t> Output();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace qelvano::platform::dsound
