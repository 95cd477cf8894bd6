#include "fuzz/playing_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fuzz/alloc_failure.h"
#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/virtual/dsound.h"
#include "platform/virtual/window.h"
#include "qelvano/qelvano.h"

namespace qelvano::fuzz {

namespace {

platform::VirtualWindowService &Service()
{
    auto *service = dynamic_cast<platform::VirtualWindowService *>(&platform::Windows());
    if (!service) {
        std::fprintf(stderr, "the playing targets need QELVANO_VIDEO=virtual\n");
        std::abort();
    }
    return *service;
}

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "callback check failed: %s\n", what);
        std::abort();
    }
}

// Reads the first and last byte of each of `lines` lines of `width` bytes.
uint32_t Touch(const uint8_t *plane, int32_t stride, int32_t width, int32_t lines)
{
    uint32_t sum = 0;
    for (int32_t line = 0; line < lines; ++line) {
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
    config.clock = [] { return (platform::Milliseconds() - start) * kSoundSpeed; };
    static auto *const system = new platform::dsound::VirtualSoundSystem(config);
    return *system;
}

} // namespace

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
    static std::atomic<uint32_t> sink{0};
    PlayingHost &host = Get();
    if (kind == QELVANO_FRAME_VIDEO) {
        const auto *v = static_cast<const QELVANO_VideoFrameInfo *>(info);
        Require(v->width > 0 && v->height > 0, "picture size");
        Require(v->yStride >= v->width && v->uvStride >= v->width / 2, "strides");
        uint32_t sum = Touch(v->y, v->yStride, v->width, v->height);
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
    return !Service().Messages(window_).empty();
}

void PlayingHost::Reset()
{
    HarnessAllocations harness;
    Service().TakeMessages(window_);
}

void PlayingHost::WaitForPictures(uint32_t pictures, uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Pictures() < pictures && !Ended() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void PlayingHost::WaitForEnd(uint32_t ms)
{
    HarnessAllocations harness;
    Service().WaitForMessages(window_, 1, ms);
}

} // namespace qelvano::fuzz
