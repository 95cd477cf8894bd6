// Frames per second of the deinterlacer, single thread: the slow reference of the
// tests, handles with each kernel form (plain C, SSE2, AVX2), and the exported functions
// (the form the CPU allows), on the same scene. One iteration is one frame: a top
// field, then a bottom field.
//
//   build/bench/deinterlace/deinterlace_bench
//   bench/deinterlace/yadif.sh   (ffmpeg's yadif on the same frame sizes)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "deinterlace/deinterlacer.h"
#include "qelvano/hi_deinterlace.h"
#include "tests/deinterlace/reference.h"

namespace {

using qelvano::deinterlace::Deinterlacer;
using qelvano::deinterlace::test::Geometry;
using qelvano::deinterlace::test::ReferenceDeinterlacer;

// One field in 4:2:0: the chroma planes have half the luma's width and half its lines.
struct Field {
    std::vector<uint8_t> y, u, v;
};

// A still gradient with mild noise and a bar moving across it: weaving, interpolating
// and switching blocks in realistic proportions. Eight frames, fed in a loop.
struct Scene {
    // The strides equal the plane widths, so rows have no padding. Width and field height should
    // be even, since the chroma sizes are halves of them.
    explicit Scene(int width, int fieldHeight) : g{width, fieldHeight, width, width / 2, width, width / 2}
    {
        // The fixed seed gives every benchmark the same noise, and so the same scene for a given
        // size.
        std::mt19937 rng(5);
        for (int f = 0; f < kFrames; ++f)
            for (int parity = 0; parity < 2; ++parity) {
                Field field;
                field.y.resize(static_cast<size_t>(width) * fieldHeight);
                field.u.assign(static_cast<size_t>(width / 2) * (fieldHeight / 2), 100);
                field.v.assign(field.u.size(), 150);
                // The bar moves on with each field, not each frame, so the two fields of a frame
                // differ where it passes. At width 720 the step is 45 pixels: field 0 starts at 0,
                // field 1 at 45, field 15 at 675, where the 90 pixel bar is cut off by the right
                // edge.
                const int left = (2 * f + parity) * width / (2 * kFrames);
                for (int k = 0; k < fieldHeight; ++k)
                    for (int x = 0; x < width; ++x) {
                        // 2 * k + parity is the line's place in the full frame, so the two fields
                        // join into one smooth gradient. The quotient stays below 200, so the
                        // background reaches at most 16 + 199 + 4 = 219, under the bar's 235 and
                        // within a byte.
                        const int value = x >= left && x < left + width / 8
                                              ? 235
                                              : 16 + (x + 2 * k + parity) * 200 / (width + 2 * fieldHeight) +
                                                    static_cast<int>(rng() % 5);
                        field.y[static_cast<size_t>(k) * width + x] = static_cast<uint8_t>(value);
                    }
                fields.push_back(std::move(field));
            }
        // The output frame has twice the lines of a field. For chroma that is 2 * (fieldHeight /
        // 2), hence fieldHeight lines.
        frameY.resize(static_cast<size_t>(width) * fieldHeight * 2);
        frameU.resize(static_cast<size_t>(width / 2) * fieldHeight);
        frameV.resize(frameU.size());
    }
    static constexpr int kFrames = 8;
    Geometry g;
    // Top and bottom fields alternate: frame f has its top field at 2f and its bottom field at 2f
    // + 1, 16 fields in all.
    std::vector<Field> fields;
    std::vector<uint8_t> frameY, frameU, frameV;
};

void SetCounters(benchmark::State &state, const Scene &scene)
{
    // One iteration is one frame, so the iteration count as a rate is frames per second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    // Counts the luma of the two input fields only: 2 * 720 * 288 = 414720 bytes per iteration at
    // the smaller size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                            static_cast<int64_t>(scene.fields[0].y.size()));
}

void BM_Exported(benchmark::State &state)
{
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const Geometry &g = scene.g;
    void *handle = nullptr;
    if (HI_InitDeinterlace(&handle, {g.width, g.fieldHeight, g.srcYStride, g.srcUVStride,
                                     g.dstYStride, g.dstUVStride}) != 0) {
        state.SkipWithError("HI_InitDeinterlace failed");
        return;
    }
    // Points into the scene's buffers, which are not resized after construction, so one descriptor
    // serves every iteration.
    const hiDEINTERLACE_FRAME_S frame{scene.frameY.data(), scene.frameU.data(), scene.frameV.data()};
    size_t i = 0;
    for (auto _ : state) {
        for (hiPIC_TYPE_E type : {PIC_TOP_FIELD, PIC_BOTTOM_FIELD}) {
            // Two fields are taken per iteration and the list length is even, so the index stays
            // in step with the type: even entries are always top fields, also after the wrap from
            // 15 to 0.
            Field &f = scene.fields[i++ % scene.fields.size()];
            HI_Deinterlace(handle, frame, f.y.data(), f.u.data(), f.v.data(), type);
        }
        benchmark::DoNotOptimize(scene.frameY.data());
        benchmark::ClobberMemory();
    }
    HI_ReleaseDeinterlace(handle);
    SetCounters(state, scene);
}

// A handle with the kernels `flags` allow (0: the plain C form).
void RunHandle(benchmark::State &state, unsigned flags)
{
    // Every requested flag must be present. With SSE2 and AVX2 asked for on a CPU that has only
    // SSE2, the masked value lacks the AVX2 bit and the run is skipped. Flags of 0 pass on any
    // CPU.
    if ((flags & qelvano::deinterlace::DeinterlaceCpuFlags()) != flags) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const Geometry &g = scene.g;
    std::unique_ptr<Deinterlacer> d;
    if (Deinterlacer::Create({g.width, g.fieldHeight, g.srcYStride, g.srcUVStride, g.dstYStride,
                              g.dstUVStride},
                             d, flags) != 0) {
        state.SkipWithError("Create failed");
        return;
    }
    const hiDEINTERLACE_FRAME_S frame{scene.frameY.data(), scene.frameU.data(), scene.frameV.data()};
    size_t i = 0;
    for (auto _ : state) {
        // Type 1 goes with the even entries (parity 0) and type 2 with the odd ones, so this order
        // must match the order in which Scene stores its fields.
        for (int type : {1, 2}) {
            Field &f = scene.fields[i++ % scene.fields.size()];
            d->Process(frame, f.y.data(), f.u.data(), f.v.data(), type);
        }
        benchmark::DoNotOptimize(scene.frameY.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, scene);
}

void BM_PlainC(benchmark::State &state) { RunHandle(state, 0); }
#if defined(__SSE2__)
void BM_Sse2(benchmark::State &state) { RunHandle(state, qelvano::deinterlace::kCpuFlagSse2); }
void BM_Avx2(benchmark::State &state)
{
    // Asks for both flags, so the run is skipped unless the CPU reports both.
    RunHandle(state, qelvano::deinterlace::kCpuFlagSse2 | qelvano::deinterlace::kCpuFlagAvx2);
}
#endif

void BM_Reference(benchmark::State &state)
{
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Made before the loop and kept across iterations, like the handles of the other benchmarks,
    // so only the processing is timed.
    ReferenceDeinterlacer reference(scene.g);
    size_t i = 0;
    for (auto _ : state) {
        for (int type : {1, 2}) {
            Field &f = scene.fields[i++ % scene.fields.size()];
            reference.Process(scene.frameY.data(), scene.frameU.data(), scene.frameV.data(),
                              f.y.data(), f.u.data(), f.v.data(), type);
        }
        benchmark::DoNotOptimize(scene.frameY.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, scene);
}

// Fields of 720 x 288 (a 576-line frame) and 1920 x 540 (a 1080-line frame).
#define FIELD_SIZES ->Args({720, 288})->Args({1920, 540})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Reference) FIELD_SIZES;
BENCHMARK(BM_PlainC) FIELD_SIZES;
#if defined(__SSE2__)
// Stands under the same condition as the definitions of these two functions, which do not exist in
// a build without SSE2.
BENCHMARK(BM_Sse2) FIELD_SIZES;
BENCHMARK(BM_Avx2) FIELD_SIZES;
#endif
BENCHMARK(BM_Exported) FIELD_SIZES;

} // namespace

BENCHMARK_MAIN();
