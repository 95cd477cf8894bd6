// The alsa backend's feeder: CPU of every thread of the process per second of 16 kHz
// mono sound played on a null PCM, and the time from a write into the buffer to the
// device. (The player's cost over its decoder is sound_path_bench's: through the exports,
// every thread counted.)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/alsa/dsound.h"
#include "platform/dsound.h"

namespace {

namespace platform = qelvano::platform;
using SteadyClock = std::chrono::steady_clock;

// An ALSA null PCM from a configuration of our own.
std::unique_ptr<platform::dsound::SoundSystem> NullAlsa()
{
    static const std::filesystem::path conf = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("qelvano-bench-asound-" + std::to_string(getpid()) + ".conf");
        std::ofstream(path) << "pcm.qelvano_null { type null }\n";
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        return path;
    }();
    return platform::dsound::CreateAlsaSoundSystem("qelvano_null");
}

std::shared_ptr<platform::dsound::SoundBuffer> AlsaBuffer(platform::dsound::SoundSystem &alsa,
                                                          std::shared_ptr<platform::dsound::SoundDevice> &device)
{
    namespace ds = platform::dsound;
    if (alsa.Create(device) != ds::kOk ||
        device->SetCooperativeLevel(0x10, ds::kCooperativePriority) != ds::kOk)
        return nullptr;
    const ds::WaveFormat f{1, 1, 16000, 32000, 2, 16, 0};
    ds::BufferDesc desc;
    desc.flags = ds::kBufferCtrlVolume;
    desc.bufferBytes = 96000;
    desc.format = &f;
    std::shared_ptr<ds::SoundBuffer> buffer;
    if (device->CreateSoundBuffer(desc, buffer) != ds::kOk)
        return nullptr;
    return buffer;
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The feeder playing 16 kHz mono at a volume (so the gain is applied), while this thread
// sleeps: the process's CPU time is the feeder's.
void BM_AlsaFeederCpu(benchmark::State &state)
{
    std::unique_ptr<platform::dsound::SoundSystem> alsa = NullAlsa();
    std::shared_ptr<platform::dsound::SoundDevice> device;
    std::shared_ptr<platform::dsound::SoundBuffer> buffer = AlsaBuffer(*alsa, device);
    if (!buffer)
        return state.SkipWithError("no ALSA null device");
    buffer->SetVolume(-600);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        buffer->Play(0, 0, platform::dsound::kPlayLooping);
        const double c0 = ProcessCpuSeconds();
        const SteadyClock::time_point t0 = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += ProcessCpuSeconds() - c0;
        wall += std::chrono::duration<double>(SteadyClock::now() - t0).count();
        buffer->Stop();
    }
    state.counters["cpu_us_per_second"] = 1e6 * cpu / wall;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_AlsaFeederCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A write `ahead` bytes past the write cursor (0: at it; 4608: where the player writes
// 16 kHz MP2 at its lead), and the time until the feeder has handed its first byte to
// the device.
void BM_AlsaWriteToDevice(benchmark::State &state)
{
    namespace ds = platform::dsound;
    const uint32_t ahead = uint32_t(state.range(0));
    std::unique_ptr<ds::SoundSystem> alsa = NullAlsa();
    std::shared_ptr<ds::SoundDevice> device;
    std::shared_ptr<ds::SoundBuffer> buffer = AlsaBuffer(*alsa, device);
    if (!buffer)
        return state.SkipWithError("no ALSA null device");
    buffer->Play(0, 0, ds::kPlayLooping);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    constexpr uint32_t kChunk = 2304; // one MP2 frame at 16 kHz mono
    double totalMs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        uint32_t play = 0, write = 0;
        buffer->GetCurrentPosition(&play, &write);
        const uint32_t at = (write + ahead) % 96000;
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        buffer->Lock(at, kChunk, &p1, &n1, &p2, &n2, 0);
        std::memset(p1, 1, n1);
        if (p2)
            std::memset(p2, 1, n2);
        buffer->Unlock(p1, n1, p2, n2);
        const SteadyClock::time_point t0 = SteadyClock::now();
        for (;;) {
            buffer->GetCurrentPosition(&play, &write);
            // The feed cursor has moved past the chunk's first byte.
            const uint32_t past = (write + 96000 - at) % 96000;
            if (past > 0 && past < 48000)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        totalMs += std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
        ++n;
    }
    state.counters["ms_to_device"] = totalMs / double(n);
}
BENCHMARK(BM_AlsaWriteToDevice)->Arg(0)->Arg(4608)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
