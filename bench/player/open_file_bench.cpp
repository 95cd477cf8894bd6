// QELVANO_OpenFile (with its close) on a 100 MB recording and on a 5 GiB sparse one, warm:
// the time must not grow with the file's size, since opening reads only both ends and
// ten index chunks.
#include <benchmark/benchmark.h>

#include <memory>

#include "qelvano/qelvano.h"
#include "tests/player/recording.h"

namespace {

using qelvano::testing::Recording;
using qelvano::testing::TempFile;

// 25 fps pictures of 4000 bytes, key every 25, from t = 1000 ms.
std::vector<uint8_t> Pictures(int count, uint32_t first)
{
    Recording r;
    r.bytes.clear();
    r.Pictures(count, first, 40, 25, 4000);
    return r.bytes;
}

std::unique_ptr<TempFile> MakeDense(uint64_t size)
{
    auto file = std::make_unique<TempFile>("bench-dense.rec");
    Recording r;
    r.Pictures(int(size / (16 + 4000)), 1000, 40, 25, 4000);
    file->Write(r.bytes);
    return file;
}

// Zeros but for a GOP at each tenth and at both ends.
std::unique_ptr<TempFile> MakeSparse(uint64_t size)
{
    auto file = std::make_unique<TempFile>("bench-sparse.rec");
    Recording header;
    file->Write(header.bytes);
    file->Truncate(size);
    for (int i = 0; i < 10; ++i) {
        const uint64_t at = i == 0 ? 60 : uint64_t(double(i) * double(0.1f) * double(size));
        file->WriteAt(at, Pictures(50, 1000 + uint32_t(i) * 100000));
    }
    const auto last = Pictures(50, 1000 + 10 * 100000);
    file->WriteAt(size - last.size(), last);
    return file;
}

void OpenClose(benchmark::State &state, const TempFile &file)
{
    QELVANO_Initial(0);
    if (QELVANO_OpenFile(0, file.c_str()) != 0) { // also warms the page cache
        state.SkipWithError("open failed");
        return;
    }
    QELVANO_CloseFile(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QELVANO_OpenFile(0, file.c_str()));
        QELVANO_CloseFile(0);
    }
    QELVANO_Free();
}

void BM_OpenFile100MB(benchmark::State &state)
{
    static const auto file = MakeDense(100u << 20);
    OpenClose(state, *file);
}
BENCHMARK(BM_OpenFile100MB)->Unit(benchmark::kMicrosecond);

void BM_OpenFile5GiBSparse(benchmark::State &state)
{
    static const auto file = MakeSparse(5ull << 30);
    OpenClose(state, *file);
}
BENCHMARK(BM_OpenFile5GiBSparse)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
