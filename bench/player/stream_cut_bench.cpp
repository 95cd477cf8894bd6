// The stream player's cut (InputData with an engine that takes everything, no decode):
// bytes per second of a D1 MPEG-4 channel in 64 KiB, 1400-byte and small pieces, as a
// ratio to memcpy of the same pieces into a buffer of the same size; and the cost per
// call for small pieces, which should not grow with the piece size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "bench/player/live_content.h"
#include "player/stream_cut.h"
#include "tests/support/live_push.h"

namespace {

using qelvano::player::FrameSink;
using qelvano::player::StreamCut;

class AcceptingSink final : public FrameSink {
public:
    void Record(const uint8_t *, uint32_t) override {}
    bool PushVideo(const uint8_t *record, uint32_t, bool) override
    {
        benchmark::DoNotOptimize(record);
        ++frames;
        return true;
    }
    void PushAudio(const uint8_t *, uint32_t, bool) override { ++frames; }
    size_t frames = 0;
};

const std::vector<uint8_t> &Stream()
{
    static const std::vector<uint8_t> bytes = [] {
        const std::string path = qelvano::bench::D1Recording();
        return path.empty() ? std::vector<uint8_t>{} : qelvano::testing::ReadFileBytes(path);
    }();
    return bytes;
}

// memcpy of the stream in pieces into a buffer of the cut's size, in bytes per second.
double MemcpyRate(size_t piece)
{
    const auto &s = Stream();
    std::vector<uint8_t> buffer(StreamCut::kBufferSize);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (size_t done = 0; done < s.size(); done += piece) {
            const size_t n = std::min(piece, s.size() - done);
            if (at + n > StreamCut::kDataArea)
                at = 0;
            std::memcpy(buffer.data() + StreamCut::kRoom + at, s.data() + done, n);
            at += n;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(s.size()) / seconds);
    }
    return best;
}

void BM_Memcpy(benchmark::State &state)
{
    const auto &s = Stream();
    if (s.empty())
        return state.SkipWithError("no D1 recording");
    const size_t piece = size_t(state.range(0));
    std::vector<uint8_t> buffer(StreamCut::kBufferSize);
    for (auto _ : state) {
        size_t at = 0;
        for (size_t done = 0; done < s.size(); done += piece) {
            const size_t n = std::min(piece, s.size() - done);
            if (at + n > StreamCut::kDataArea)
                at = 0;
            std::memcpy(buffer.data() + StreamCut::kRoom + at, s.data() + done, n);
            at += n;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
}
BENCHMARK(BM_Memcpy)->Arg(65536)->Arg(1400)->Unit(benchmark::kMillisecond);

void BM_Cut(benchmark::State &state)
{
    const auto &s = Stream();
    if (s.empty())
        return state.SkipWithError("no D1 recording");
    const size_t piece = size_t(state.range(0));
    AcceptingSink sink;
    auto cut = std::make_unique<StreamCut>(sink);
    size_t calls = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t done = 0; done < s.size(); done += piece) {
            cut->Input(s.data() + done, std::min(piece, s.size() - done));
            ++calls;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
    state.counters["frames"] = double(sink.frames) / double(state.iterations());
    state.counters["ns_per_call"] =
        benchmark::Counter(double(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (piece >= 1400) {
        // The share of memcpy's speed for the same pieces (measured here, in this run).
        static std::map<size_t, double> memcpyRate;
        if (!memcpyRate.count(piece))
            memcpyRate[piece] = MemcpyRate(piece);
        state.counters["vs_memcpy"] = double(state.iterations()) * double(s.size()) / seconds / memcpyRate[piece];
    }
}
BENCHMARK(BM_Cut)->Arg(65536)->Arg(1400)->Arg(256)->Arg(64)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
