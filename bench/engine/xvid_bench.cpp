// The bare XviD decode per picture, through XvidDecoder as the video decoder worker
// calls it (a key picture's layer header decoded first, then the rest), on the MPEG-4
// test streams at D1 and 320x240: the reference figure for the whole playing path.
// Beside it the same calls made on XviD directly, which shows what the wrapper adds.
// Streams: content/es/*.m4v in the build tree, made by `ctest -L content`; run from build/.
#include <benchmark/benchmark.h>
#include <xvid.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/xvid_decoder.h"
#include "tools/elementary/elementary.h"

namespace {

using qelvano::engine::XvidDecoder;

// On a shared machine the fastest repetition is the figure that load disturbs least.
double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

const char *const kStreams[] = {"mpeg4_d1_4s", "mpeg4_4s"};

// The pictures of a stream, each with the zero padding a frame node gives its payload.
struct Pictures {
    std::vector<std::vector<uint8_t>> padded;
    std::vector<size_t> sizes;
};

Pictures Load(const std::string &name)
{
    std::ifstream in("content/es/" + name + ".m4v", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    Pictures p;
    for (const auto &u : qelvano::elementary::SplitMpeg4Video(bytes).pictures) {
        std::vector<uint8_t> copy(bytes.begin() + ptrdiff_t(u.offset),
                                  bytes.begin() + ptrdiff_t(u.offset + u.size));
        copy.resize(u.size + 8, 0);
        p.padded.push_back(std::move(copy));
        p.sizes.push_back(u.size);
    }
    return p;
}

void BM_XvidDecodePicture(benchmark::State &state)
{
    const std::string name = kStreams[state.range(0)];
    const Pictures pictures = Load(name);
    if (pictures.padded.empty())
        return state.SkipWithError("no content: run `ctest -L content` in build/ first");
    const auto decoder = XvidDecoder::Create();
    if (!decoder)
        return state.SkipWithError("XviD refused an instance");
    size_t shown = 0;
    for (auto _ : state) {
        // The stream begins with a key picture, so every pass decodes from a fresh start.
        for (size_t i = 0; i < pictures.padded.size(); ++i) {
            const std::span<const uint8_t> data(pictures.padded[i].data(), pictures.sizes[i]);
            auto r = decoder->Decode(data);
            if (r.type == -1 && r.consumed >= 0)
                r = decoder->Decode(data.subspan(size_t(r.consumed)));
            shown += r.type > 0;
            benchmark::DoNotOptimize(r.y);
        }
    }
    if (shown != pictures.padded.size() * size_t(state.iterations()))
        return state.SkipWithError("not every picture decoded");
    state.SetLabel(name);
    state.SetItemsProcessed(int64_t(shown));
    // CPU time per picture (the decode is single-threaded).
    state.counters["per_picture"] = benchmark::Counter(
        double(shown), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_XvidDecodePicture)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

void BM_XvidDecoreDirect(benchmark::State &state)
{
    const std::string name = kStreams[state.range(0)];
    const Pictures pictures = Load(name);
    if (pictures.padded.empty())
        return state.SkipWithError("no content: run `ctest -L content` in build/ first");
    if (!XvidDecoder::Create()) // runs the global initialisation
        return state.SkipWithError("XviD refused an instance");
    xvid_dec_create_t create{};
    create.version = XVID_MAKE_VERSION(1, 1, 0);
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0)
        return state.SkipWithError("XviD refused an instance");
    uint8_t marker = 0;
    size_t shown = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < pictures.padded.size(); ++i) {
            size_t at = 0;
            for (int call = 0; call < 2 && at < pictures.sizes[i]; ++call) {
                xvid_dec_frame_t frame{};
                xvid_dec_stats_t stats{};
                frame.version = stats.version = XVID_MAKE_VERSION(1, 1, 0);
                frame.bitstream = const_cast<uint8_t *>(pictures.padded[i].data() + at);
                frame.length = int(pictures.sizes[i] - at);
                frame.output.csp = XVID_CSP_INTERNAL;
                frame.output.plane[0] = &marker;
                frame.output.stride[0] = 1 << 30;
                const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
                if (used < 0)
                    break;
                at += size_t(used);
                if (stats.type > 0) {
                    ++shown;
                    benchmark::DoNotOptimize(frame.output.plane[0]);
                }
                if (stats.type != XVID_TYPE_VOL)
                    break;
            }
        }
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    if (shown != pictures.padded.size() * size_t(state.iterations()))
        return state.SkipWithError("not every picture decoded");
    state.SetLabel(name);
    state.SetItemsProcessed(int64_t(shown));
    state.counters["per_picture"] = benchmark::Counter(
        double(shown), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_XvidDecoreDirect)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

} // namespace

BENCHMARK_MAIN();
