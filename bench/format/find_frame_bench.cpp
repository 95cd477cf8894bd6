// FindFrame's throughput in bytes per second: over 64 MB of random bytes beside memchr on
// the same buffer (the goal is at least 30 % of memchr's speed), and over well-formed
// recordings, walking every frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "format/find_frame.h"
#include "tests/player/recording.h"

namespace {

constexpr size_t kRandomSize = 64u << 20;
constexpr uint8_t kAbsent = 0xEE; // taken out of the random bytes, so memchr scans them all

const std::vector<uint8_t> &RandomBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kRandomSize);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < b.size(); i += 8) {
            uint64_t v = rng();
            std::memcpy(&b[i], &v, 8);
        }
        for (uint8_t &x : b)
            if (x == kAbsent)
                x = 0xEF;
        // No sync either, so that one FindFrame call scans the whole buffer.
        for (ptrdiff_t at; (at = qelvano::format::FindSync(b)) >= 0;)
            b[size_t(at) + 2] = 0x02;
        return b;
    }();
    return bytes;
}

void BM_Memchr(benchmark::State &state)
{
    const auto &b = RandomBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(b.data(), kAbsent, b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);

void BM_FindFrameRandom(benchmark::State &state)
{
    const auto &b = RandomBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(qelvano::format::FindFrame(b, false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_FindFrameRandom)->Unit(benchmark::kMillisecond);

// A recording of `frameSize`-byte pictures; FindFrame walks it frame after frame (any
// video frame) or key frame after key frame.
void BM_FindFrameRecording(benchmark::State &state)
{
    const int32_t frameSize = int32_t(state.range(0));
    const bool keyOnly = state.range(1) != 0;
    qelvano::testing::Recording r;
    r.bytes.clear();
    while (r.bytes.size() < kRandomSize / 4)
        r.Pictures(25, uint32_t(r.bytes.size()), 40, 25, frameSize);
    const auto &b = r.bytes;
    for (auto _ : state) {
        size_t at = 0;
        for (;;) {
            const ptrdiff_t p = qelvano::format::FindFrame({b.data() + at, b.size() - at}, keyOnly);
            if (p < 0)
                break;
            at += size_t(p) + 1;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_FindFrameRecording)
    ->ArgsProduct({{200, 4000, 60000}, {0, 1}})
    ->ArgNames({"frame", "key"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
