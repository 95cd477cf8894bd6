// What finding a port's player costs an export: QELVANO_GetPlayedTime and
// QELVANO_SetParameter on an open file port, from one thread and from several at once
// (each on its own port, and all on one port), against an empty port's answer.
#include <benchmark/benchmark.h>

#include <memory>

#include "qelvano/qelvano.h"
#include "tests/player/recording.h"

namespace {

using qelvano::testing::Recording;
using qelvano::testing::TempFile;

constexpr int32_t kEmptyPort = 499;

const TempFile &RecordingFile()
{
    static const auto file = [] {
        auto f = std::make_unique<TempFile>("port-call-bench.rec");
        Recording r;
        r.Pictures(250, 1000, 40, 25); // 10 s
        f->Write(r.bytes);
        return f;
    }();
    return *file;
}

// Every thread's port is opened by thread 0 before the timing starts.
void Open(benchmark::State &state)
{
    if (state.thread_index() != 0)
        return;
    QELVANO_Initial(0);
    for (int32_t port = 0; port < state.threads(); ++port)
        QELVANO_OpenFile(port, RecordingFile().c_str());
}

void Close(benchmark::State &state)
{
    if (state.thread_index() != 0)
        return;
    for (int32_t port = 0; port < state.threads(); ++port)
        QELVANO_CloseFile(port);
    QELVANO_Free();
}

// Each thread on a port of its own: the table's lock is the only thing shared.
void BM_GetPlayedTimeOwnPort(benchmark::State &state)
{
    Open(state);
    const int32_t port = state.thread_index();
    for (auto _ : state)
        benchmark::DoNotOptimize(QELVANO_GetPlayedTime(port));
    Close(state);
}
BENCHMARK(BM_GetPlayedTimeOwnPort)->ThreadRange(1, 8)->UseRealTime();

// Every thread on port 0: the player's reference is shared too.
void BM_GetPlayedTimeSamePort(benchmark::State &state)
{
    Open(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(QELVANO_GetPlayedTime(0));
    Close(state);
}
BENCHMARK(BM_GetPlayedTimeSamePort)->ThreadRange(1, 8)->UseRealTime();

void BM_SetParameter(benchmark::State &state)
{
    Open(state);
    const int32_t port = state.thread_index();
    for (auto _ : state)
        benchmark::DoNotOptimize(QELVANO_SetParameter(port, 0, 10, 0));
    Close(state);
}
BENCHMARK(BM_SetParameter)->ThreadRange(1, 8)->UseRealTime();

// The lookup alone: an empty port answers 8.
void BM_EmptyPort(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QELVANO_Pause(kEmptyPort, 1));
}
BENCHMARK(BM_EmptyPort);

} // namespace

BENCHMARK_MAIN();
