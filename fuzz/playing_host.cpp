/*
 * Provides what a playing session needs around the library: one process-wide host with a small
 * virtual window, a sped-up virtual sound device and the decode callback. The callback checks each
 * picture or sound block, reads its edges and raises an atomic counter; the session's thread polls
 * that counter and the window's messages to decide when to go on. Helpers that ask the window
 * service for messages hold a HarnessAllocations, so that injected failures do not strike the
 * waiting itself.
 */
#include "fuzz/playing_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fuzz/alloc_failure.h"
#include "fuzz/memory_file.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/virtual/dsound.h"
#include "platform/virtual/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

namespace {

platform::VirtualWindowService &Service()
{
    // The cast yields null when another window backend is active; the message queue used below
    // belongs to the virtual one.
    auto *service = dynamic_cast<platform::VirtualWindowService *>(&platform::Windows());
    if (!service) {
        std::fprintf(stderr, "the playing targets need QELVANO_VIDEO=virtual\n");
        std::abort();
    }
    return *service;
}

// Reads the first and last byte of each of `lines` lines of `width` bytes.
uint32_t Touch(const uint8_t *plane, int32_t stride, int32_t width, int32_t lines)
{
    // Touching both ends of each line is enough for a sanitizer to notice a plane shorter than its
    // stride and height claim. Width must be at least 1, or row[width - 1] lies before the line.
    uint32_t sum = 0;
    for (int32_t line = 0; line < lines; ++line) {
        // Widened before multiplying, so that a large stride times a late line does not overflow
        // 32 bits.
        const uint8_t *row = plane + ptrdiff_t(line) * stride;
        sum += row[0] + row[width - 1];
    }
    return sum;
}

// The virtual sound device with a clock that runs kSoundSpeed times faster than real
// time: sound plays out in a fraction of its duration, so that a recording with sound
// reaches its end quickly (pictures are not paced at all).
constexpr uint32_t kSoundSpeed = 32;

platform::dsound::SoundSystem &FastSound()
{
    static const uint32_t start = platform::Milliseconds();
    platform::dsound::VirtualSoundConfig config;
    // Counts from the first use: 100 ms of real time reads as 3200. The unsigned product wraps
    // after about 37 hours.
    config.clock = [] { return (platform::Milliseconds() - start) * kSoundSpeed; };
    static auto *const system = new platform::dsound::VirtualSoundSystem(config);
    return *system;
}

} // namespace

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

void RunControl(int32_t port, Control control, uint32_t value, uint8_t options)
{
    PlayingHost &host = PlayingHost::Get();
    switch (control) {
    case Control::pause: QELVANO_Pause(port, 1); break;
    case Control::resume: QELVANO_Pause(port, 0); break;
    case Control::fast: QELVANO_Fast(port); break;
    case Control::slow: QELVANO_Slow(port); break;
    case Control::oneByOne: QELVANO_OneByOne(port); break;
    case Control::play: QELVANO_Play(port, host.PlayWindow(options)); break;
    case Control::stopPlay:
        QELVANO_Stop(port);
        QELVANO_Play(port, host.PlayWindow(options));
        break;
    case Control::soundOn: QELVANO_PlaySound(port); break;
    case Control::soundOff: QELVANO_StopSound(port); break;
    case Control::volume: QELVANO_SetVolume(port, value); break;
    case Control::region: {
        // The low nibble is x, the high one y, in steps of 8: 0xA5 gives the source (40, 80) to
        // (104, 128). Bit 0 is also the last argument, so it is 1 exactly when x is odd.
        const int32_t x = value & 15, y = (value >> 4) & 15;
        const QELVANO_RECT source{x * 8, y * 8, x * 8 + 64, y * 8 + 48};
        QELVANO_SetDisplayRect(port, 1, &source, host.Window(), value & 1);
        break;
    }
    case Control::snapshot: {
        static MemoryFile bmp;
        QELVANO_CapPic(port, bmp.Path());
        break;
    }
    case Control::queries: {
        int32_t width = 0, height = 0, percent = 0, queued = 0;
        // The size may be what a damaged embedded header gave: any value.
        QELVANO_GetVideoSize(port, &width, &height);
        if (QELVANO_GetPlayPos(port, &percent) == QELVANO_OK)
            Require(percent >= 0 && percent <= 100, "play position");
        QELVANO_GetParameter(port, 2, &queued, 0);
        QELVANO_GetPlayedTime(port);
        break;
    }
    case Control::queueReserve: QELVANO_SetParameter(port, 1, int32_t(value), 0); break;
    }
}

PlayingHost::PlayingHost()
{
    static platform::dsound::testing::SoundSystemOverride sound(FastSound());
    // Small, so that stretching a picture into it costs little.
    window_ = Service().CreateWindow({0, 0, 64, 48});
    Service().FocusWindow(window_);
}

PlayingHost &PlayingHost::Get()
{
    static PlayingHost *const host = new PlayingHost; // lives as long as the process
    return *host;
}

void PlayingHost::Callback(int32_t, int32_t kind, void *info, int32_t)
{
    // Collects the sums so that the reads have a use and are not optimized away.
    static std::atomic<uint32_t> sink{0};
    PlayingHost &host = Get();
    if (kind == QELVANO_FRAME_VIDEO) {
        const auto *v = static_cast<const QELVANO_VideoFrameInfo *>(info);
        Require(v->width > 0 && v->height > 0, "picture size");
        Require(v->yStride >= v->width && v->uvStride >= v->width / 2, "strides");
        uint32_t sum = Touch(v->y, v->yStride, v->width, v->height);
        // A picture one pixel wide or high halves to a chroma size of 0, for which Touch has
        // nothing valid to read.
        if (v->width >= 2 && v->height >= 2) {
            sum += Touch(v->u, v->uvStride, v->width / 2, v->height / 2);
            sum += Touch(v->v, v->uvStride, v->width / 2, v->height / 2);
        }
        sink.fetch_add(sum, std::memory_order_relaxed);
        host.pictures_.fetch_add(1, std::memory_order_relaxed);
    } else {
        Require(kind == QELVANO_FRAME_AUDIO, "frame kind");
        const auto *a = static_cast<const QELVANO_AudioFrameInfo *>(info);
        Require(a->length >= 0, "sound length");
        if (a->length > 0)
            sink.fetch_add(a->pcm[0] + a->pcm[a->length - 1], std::memory_order_relaxed);
        host.sounds_.fetch_add(1, std::memory_order_relaxed);
    }
}

bool PlayingHost::Ended()
{
    HarnessAllocations harness;
    // Whatever message is queued counts as the end; its kind is not examined.
    return !Service().Messages(window_).empty();
}

void PlayingHost::Reset()
{
    HarnessAllocations harness;
    // Drops an end message left by the previous run, which would cut every picture wait short. The
    // picture count is not reset, so callers wait for Pictures() plus a number.
    Service().TakeMessages(window_);
}

void PlayingHost::WaitForPictures(uint32_t pictures, uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Returns without sleeping when the count is already reached. The end message also stops the
    // wait, as a finished recording may bring no further picture.
    while (Pictures() < pictures && !Ended() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void PlayingHost::WaitForEnd(uint32_t ms)
{
    HarnessAllocations harness;
    Service().WaitForMessages(window_, 1, ms);
}

} // namespace qelvano::fuzz
