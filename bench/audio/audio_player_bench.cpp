// The audio player's own cost per decoded frame above the bare decoder (message hand-over
// to the worker, decode through the sound-decoder interface, write into the device
// buffer), for MP2 at 16 kHz mono and G.722, both measured in the same run (frames posted
// at once, and one at a time beside the bare decoder woken per frame); and the alsa
// backend's feeder: CPU per second of 16 kHz mono sound, and the time from a write into
// the buffer to the device.
// Content: content/audio/ in the build tree, made by `ctest -L audio`.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "audio/g722_decoder.h"
#include "audio/mpeg_audio.h"
#include "format/frame_node.h"
#include "platform/alsa/dsound.h"
#include "platform/dsound.h"
#include "platform/virtual/dsound.h"
#include "tests/audio/sound_frames.h"

namespace {

using namespace qelvano;
using namespace qelvano::audio;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

Bytes Read(const std::string &name)
{
    std::ifstream in("content/audio/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream's frames as make_content.sh listed them (size,offset).
std::vector<Bytes> MpegFrames(const std::string &name)
{
    const Bytes bytes = Read(name);
    std::ifstream list("content/audio/" + name + ".frames");
    std::vector<Bytes> frames;
    size_t size = 0, offset = 0;
    char comma = 0;
    while (list >> size >> comma >> offset)
        if (offset + size <= bytes.size())
            frames.emplace_back(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size));
    return frames;
}

// ffmpeg's 64 kbit/s G.722 as 48 kbit/s, in 40 ms payloads.
std::vector<Bytes> G722Payloads()
{
    const Bytes packed = audio::test::G722At48k(Read("chirp.g722"));
    std::vector<Bytes> payloads;
    for (size_t pos = 0; pos + 240 <= packed.size(); pos += 240)
        payloads.emplace_back(packed.begin() + ptrdiff_t(pos), packed.begin() + ptrdiff_t(pos + 240));
    return payloads;
}

double CpuNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The worker's CPU time as the decode callback of the last frame of a batch read it: the
// callback runs on the worker, once per frame, after the frame's decode and before its
// write. Only the marked frame reads the clock (a thread's CPU clock is a system call,
// which the bare decoder does not pay per frame either).
constexpr uint32_t kMarkedTimestamp = 1;
std::atomic<double> g_workerCpuNs{0};
void NoteWorkerCpu(int32_t, int32_t, void *info, int32_t)
{
    if (static_cast<const QELVANO_AudioFrameInfo *>(info)->timestamp == kMarkedTimestamp)
        g_workerCpuNs = CpuNs(CLOCK_THREAD_CPUTIME_ID);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The bare decoders, fed the payloads in order, as the player's worker would.
class BareMpeg {
public:
    BareMpeg() { MpegAudioCodec(&ctx_, MpegAudioOperation::Create, 16000); }
    ~BareMpeg() { MpegAudioCodec(&ctx_, MpegAudioOperation::Destroy, 0); }
    int32_t Decode(std::span<const uint8_t> p)
    {
        ctx_.input = p.data();
        ctx_.inputLength = int32_t(p.size());
        ctx_.output = pcm_.data();
        ctx_.outputLength = int32_t(pcm_.size());
        MpegAudioCodec(&ctx_, MpegAudioOperation::Decode, 0);
        return ctx_.outputLength;
    }

private:
    MpegAudioContext ctx_;
    Bytes pcm_ = Bytes(96000);
};

class BareG722 {
public:
    BareG722() { G722Codec(G722Operation::Create, &ctx_); }
    ~BareG722() { G722Codec(G722Operation::Destroy, &ctx_); }
    int32_t Decode(std::span<const uint8_t> p)
    {
        ctx_.input = p.data();
        ctx_.inputLength = int32_t(p.size());
        ctx_.output = pcm_.data();
        ctx_.outputCount = int32_t(pcm_.size());
        G722Codec(G722Operation::Decode, &ctx_);
        return ctx_.outputCount * 2;
    }

private:
    G722Context ctx_;
    std::vector<int16_t> pcm_ = std::vector<int16_t>(48000);
};

// The bare decoder on a thread of its own that sleeps until it is handed each payload
// (a mutex and a condition variable, nothing else): what decoding one frame at a time
// costs any threaded decoder, the wake-up included. The paced player is compared with it.
template <typename Bare>
class WokenBare {
public:
    WokenBare() : thread_([this] { Run(); }) {}
    ~WokenBare()
    {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Decodes each node's payload on the thread, handing over one at a time and waiting
    // (sleeping, as the engine does between frames) until it is done; the thread's CPU
    // time of the whole batch.
    double Batch(const std::vector<format::FrameNodePtr> &nodes)
    {
        double c0;
        {
            std::lock_guard guard(lock_);
            c0 = cpuNs_;
        }
        for (const format::FrameNodePtr &node : nodes) {
            {
                std::lock_guard guard(lock_);
                next_ = node.get();
            }
            changed_.notify_one();
            while (busy())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::lock_guard guard(lock_);
        return cpuNs_ - c0;
    }

private:
    bool busy()
    {
        std::lock_guard guard(lock_);
        return next_ != nullptr;
    }

    void Run()
    {
        std::unique_lock guard(lock_);
        cpuNs_ = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        for (;;) {
            changed_.wait(guard, [this] { return quit_ || next_; });
            if (quit_)
                return;
            const format::FrameNode *node = next_;
            guard.unlock();
            pcmBytes_ += bare_.Decode(node->AudioPayload());
            guard.lock();
            next_ = nullptr;
            cpuNs_ = CpuNs(CLOCK_THREAD_CPUTIME_ID);
        }
    }

    Bare bare_;
    std::mutex lock_;
    std::condition_variable changed_;
    const format::FrameNode *next_ = nullptr;
    bool quit_ = false;
    double cpuNs_ = 0;
    int64_t pcmBytes_ = 0;
    std::thread thread_;
};

// Measured in turn within each iteration, as CPU time per frame, the median of the
// iterations reported: the bare decoder over every payload, then the player taking every
// payload through its worker into a virtual device buffer (the worker's own CPU time,
// read by a decode callback that does nothing else). paced:0 posts a stream's frames at
// once, so the worker finds them queued, and is compared with the bare decoder's loop;
// paced:1 posts each once the one before is done, as at normal speed, so every frame
// also costs the worker a wake-up: compared with the loop (overhead_pct) and with the
// bare decoder woken per frame on a thread of its own (over_woken_pct).
template <typename Bare>
void PlayerOverhead(benchmark::State &state, int32_t codec, const std::vector<Bytes> &payloads)
{
    const bool paced = state.range(0) != 0;
    if (payloads.empty())
        return state.SkipWithError("no content: run `ctest -L audio` in the build tree first");
    platform::dsound::VirtualSoundConfig config;
    config.clock = [] { return 0u; }; // the cursor stands still: no playing cost counted
    platform::dsound::VirtualSoundSystem sound(config);
    platform::dsound::testing::SoundSystemOverride use(sound);
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    if (player.Init(0x10, &f, codec) != 0 || player.Start() != 0 || player.SetVolume(65535) != 1)
        return state.SkipWithError("player not made");
    player.SetDecodeCallBack(&NoteWorkerCpu, 0, 0);
    // The nodes of one batch, the last one marked (see NoteWorkerCpu).
    const auto makeNodes = [&payloads](std::vector<format::FrameNodePtr> &nodes) {
        nodes.clear();
        for (size_t i = 0; i < payloads.size(); ++i)
            nodes.push_back(audio::test::SoundNode(payloads[i], i + 1 == payloads.size() ? kMarkedTimestamp : 0));
    };
    std::vector<format::FrameNodePtr> nodes, bareNodes;
    makeNodes(nodes); // once round, so that the worker has a first reading
    for (format::FrameNodePtr &node : nodes)
        player.Post(std::move(node));
    while (!player.Idle())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    Bare bare;
    std::optional<WokenBare<Bare>> woken;
    if (paced)
        woken.emplace();
    // CPU time per frame of each iteration; the medians are reported, which a busy host's
    // preemptions (and the odd reading they spoil) move little.
    std::vector<double> bareNs, wokenNs, playerNs;
    uint64_t frames = 0;
    int64_t pcmBytes = 0;
    for (auto _ : state) {
        // The nodes are the engine's, made before the clock starts on this thread, as the
        // engine thread makes them: all read their payloads from there.
        state.PauseTiming();
        makeNodes(nodes);
        makeNodes(bareNodes);
        state.ResumeTiming();
        // On a thread of its own too, as the worker is, so both run alike.
        double bareOnce = 0;
        std::thread([&] {
            const double b0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
            for (const format::FrameNodePtr &node : bareNodes)
                pcmBytes += bare.Decode(node->AudioPayload());
            bareOnce = CpuNs(CLOCK_THREAD_CPUTIME_ID) - b0;
        }).join();
        bareNs.push_back(bareOnce / double(payloads.size()));
        if (woken)
            wokenNs.push_back(woken->Batch(bareNodes) / double(payloads.size()));
        const double w0 = g_workerCpuNs.load();
        for (format::FrameNodePtr &node : nodes) {
            if (!player.Post(std::move(node)))
                return state.SkipWithError("a frame was refused");
            // Paced as the engine posts at normal speed: the worker waits for each frame.
            while (paced && !player.Idle())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        while (!player.Idle()) // looked at seldom, so as not to contend with the worker
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double playerOnce = g_workerCpuNs.load() - w0;
        playerNs.push_back(playerOnce / double(payloads.size()));
        frames += payloads.size();
    }
    benchmark::DoNotOptimize(pcmBytes);
    const double bareMedian = Median(bareNs), playerMedian = Median(playerNs);
    state.counters["bare_ns_per_frame"] = bareMedian;
    state.counters["player_ns_per_frame"] = playerMedian;
    state.counters["overhead_pct"] = 100.0 * (playerMedian - bareMedian) / bareMedian;
    if (woken) {
        const double wokenMedian = Median(wokenNs);
        state.counters["woken_ns_per_frame"] = wokenMedian;
        state.counters["over_woken_pct"] = 100.0 * (playerMedian - wokenMedian) / wokenMedian;
    }
    state.SetItemsProcessed(int64_t(frames));
}

void BM_PlayerOverMp2_16kMono(benchmark::State &state)
{
    static const std::vector<Bytes> frames = MpegFrames("mp2_16k_10s.mp2");
    PlayerOverhead<BareMpeg>(state, kCodecMpegAudio, frames);
}
BENCHMARK(BM_PlayerOverMp2_16kMono)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

void BM_PlayerOverG722(benchmark::State &state)
{
    static const std::vector<Bytes> payloads = G722Payloads();
    PlayerOverhead<BareG722>(state, kCodecG722, payloads);
}
BENCHMARK(BM_PlayerOverG722)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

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
