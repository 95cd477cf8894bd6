// The resampler's cost per second of sound, as the sound output runs it: one frame of
// MPEG audio (1152 sample frames) a call, exact (factor 1: a copy) and stretched by the
// 2000 ppm a sound card's clock may be off, mono and stereo.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio/resampler.h"

namespace {

using qelvano::audio::Resampler;

void BM_Resampler(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const double ppm = double(state.range(1));
    constexpr size_t kFrames = 1152;
    std::vector<int16_t> in(kFrames * size_t(channels));
    std::mt19937 rng(1);
    for (int16_t &s : in)
        s = int16_t(rng());
    Resampler r(channels);
    r.SetPpm(ppm);
    std::vector<int16_t> out;
    out.reserve(2 * in.size());
    for (auto _ : state) {
        out.clear();
        r.Process(in.data(), kFrames, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resampler)->ArgNames({"channels", "ppm"})->Args({1, 0})->Args({1, 2000})->Args({2, 0})->Args({2, 2000});

} // namespace

BENCHMARK_MAIN();
