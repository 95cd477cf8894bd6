// Audio player test helpers: sound frame nodes as the engine posts them, a host callback
// that keeps what it is given, and a virtual sound system on a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "tests/audio/sound_frames.h"
#include "platform/dsound.h"
#include "platform/testing.h"
#include "platform/virtual/dsound.h"

namespace qelvano::audio::test {

// What the host's decode callback was given.
struct CallbackRecord {
    std::mutex lock;
    Bytes pcm;                        // every frame's PCM, in order
    std::vector<uint32_t> timestamps; // one per call
    std::vector<QELVANO_AudioFrameInfo> infos;
    int calls = 0;
    int wrongKind = 0;

    static void Callback(int32_t, int32_t kind, void *info, int32_t user);
};

inline std::atomic<CallbackRecord *> g_records[8];

inline void CallbackRecord::Callback(int32_t, int32_t kind, void *info, int32_t user)
{
    CallbackRecord *r = g_records[user].load();
    if (!r)
        return;
    std::lock_guard guard(r->lock);
    if (kind != QELVANO_FRAME_AUDIO) {
        ++r->wrongKind;
        return;
    }
    const auto *i = static_cast<const QELVANO_AudioFrameInfo *>(info);
    r->pcm.insert(r->pcm.end(), i->pcm, i->pcm + i->length);
    r->timestamps.push_back(i->timestamp);
    r->infos.push_back(*i);
    ++r->calls;
}

// Installs a record as callback slot `slot` for the guard's lifetime.
class ScopedCallback final {
public:
    explicit ScopedCallback(int slot = 0) : slot_(slot) { g_records[slot].store(&record); }
    ~ScopedCallback() { g_records[slot_].store(nullptr); }
    void Attach(AudioPlayer &player, int32_t port = 3) { player.SetDecodeCallBack(&CallbackRecord::Callback, port, slot_); }

    CallbackRecord record;

private:
    int slot_;
};

// A millisecond clock that moves only when told: the virtual device's alone.
class DeviceClock final {
public:
    uint32_t Now() const { return now_.load(); }
    void Advance(uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<uint32_t> now_{1000};
};

// A virtual sound system keeping its output, installed as the process's. By default its
// device runs on a clock of its own that moves only when told (the player follows the
// real clock). With `manual`, the process's millisecond clock is made manual and both
// follow it, as they follow the one real clock in a host: Clock() moves it.
class VirtualSound final {
public:
    struct Options {
        bool manual = false;
        int32_t clockPpm = 0;
        std::string wavPath;
    };
    VirtualSound() : VirtualSound(Options{}) {}
    explicit VirtualSound(Options options)
        : manual_(options.manual ? std::make_unique<platform::testing::ManualClock>() : nullptr),
          system_(Config(options, manual_ ? nullptr : &device_)), override_(system_)
    {
    }

    platform::dsound::VirtualSoundSystem &System() { return system_; }
    // Moves the clock the device follows.
    void Advance(uint32_t ms)
    {
        if (manual_)
            manual_->Advance(ms);
        else
            device_.Advance(ms);
    }
    // The output as 16-bit samples.
    std::vector<int16_t> Samples()
    {
        const Bytes out = system_.Output();
        std::vector<int16_t> s(out.size() / 2);
        std::memcpy(s.data(), out.data(), s.size() * 2);
        return s;
    }
    Bytes Output() { return system_.Output(); }

private:
    static platform::dsound::VirtualSoundConfig Config(const Options &options, DeviceClock *device)
    {
        platform::dsound::VirtualSoundConfig c;
        if (device)
            c.clock = [device] { return device->Now(); };
        c.keepOutput = true;
        c.wavPath = options.wavPath;
        c.clockPpm = options.clockPpm;
        return c;
    }

    DeviceClock device_;
    std::unique_ptr<platform::testing::ManualClock> manual_;
    platform::dsound::VirtualSoundSystem system_;
    platform::dsound::testing::SoundSystemOverride override_;
};

// Waits (generously bounded) until the player's worker has handled everything posted.
inline bool WaitIdle(const AudioPlayer &player)
{
    for (int i = 0; i < 20000; ++i) {
        if (player.Idle())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// Posts one node and waits until the worker has handled it.
inline void PostAndWait(AudioPlayer &player, format::FrameNodePtr node)
{
    ASSERT_TRUE(player.Post(std::move(node)));
    ASSERT_TRUE(WaitIdle(player));
}

// Where `needle` starts in `hay` at or after `from`, with only zero bytes before it; -1
// when it is not there.
inline int64_t AfterSilence(const Bytes &hay, const Bytes &needle, size_t maxSilence)
{
    for (size_t s = 0; s <= maxSilence && s + needle.size() <= hay.size(); s += 2) {
        if (s > 0 && (hay[s - 2] != 0 || hay[s - 1] != 0))
            return -1;
        if (std::memcmp(hay.data() + s, needle.data(), needle.size()) == 0)
            return int64_t(s);
    }
    return -1;
}

inline constexpr platform::WindowHandle kWindow = 0x4201;

} // namespace qelvano::audio::test
