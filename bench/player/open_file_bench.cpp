// QELVANO_OpenFile (with its close) and QELVANO_SetPlayedTime to the middle, warm, on:
// a 100 MB dense recording (also cold, its pages dropped from the cache before each
// open); sparse files of 1, 8 and 32 GiB with about 600 KB of frames at both ends and a
// hole between; a 1 GiB file whose middle is written zeros; a dense 4 GiB recording.
// Counters: bytes read from the file per call (the process's read count) and, cold,
// bytes fetched from storage.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "qelvano/qelvano.h"
#include "tests/player/recording.h"

namespace {

using qelvano::testing::Recording;
using qelvano::testing::TempFile;

constexpr uint64_t kGiB = 1ull << 30;

// 25 fps pictures of 4000 bytes, key every 25, from `first` ms.
std::vector<uint8_t> Pictures(int count, uint32_t first)
{
    Recording r;
    r.bytes.clear();
    r.Pictures(count, first, 40, 25, 4000);
    return r.bytes;
}

// The process's counters from /proc/self/io: "rchar" (bytes asked of read calls) and
// "read_bytes" (bytes fetched from storage).
uint64_t IoCounter(const std::string &name)
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == name + ":")
            return value;
    return 0;
}

void DropFromCache(const TempFile &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

std::unique_ptr<TempFile> MakeDense(const std::string &name, uint64_t size)
{
    auto file = std::make_unique<TempFile>(name);
    Recording r;
    const int frames = int(size / (16 + 4000));
    // Written in pieces, so that a large file needs no buffer of its size.
    constexpr int kPiece = 25 * 1000;
    file->Write(r.bytes);
    uint64_t at = r.bytes.size();
    for (int done = 0; done < frames; done += kPiece) {
        const auto piece = Pictures(std::min(kPiece, frames - done), 1000 + uint32_t(done) * 40);
        file->WriteAt(at, piece);
        at += piece.size();
    }
    return file;
}

// About 300 KB of frames after the header and 300 KB at the end; between them a hole,
// or (zeros) written zero bytes.
std::unique_ptr<TempFile> MakeEnds(const std::string &name, uint64_t size, bool zeros)
{
    auto file = std::make_unique<TempFile>(name);
    Recording header;
    file->Write(header.bytes);
    const auto head = Pictures(75, 1000);
    file->WriteAt(header.bytes.size(), head);
    if (zeros) {
        const std::vector<uint8_t> block(8 << 20, 0);
        for (uint64_t at = header.bytes.size() + head.size(); at < size; at += block.size())
            file->WriteAt(at, std::vector<uint8_t>(block.begin(), block.begin() + std::min<uint64_t>(block.size(), size - at)));
    } else {
        file->Truncate(size);
    }
    const auto tail = Pictures(75, 1000 + 3600 * 1000);
    file->WriteAt(size - tail.size(), tail);
    return file;
}

const TempFile &File(const std::string &name)
{
    static std::map<std::string, std::unique_ptr<TempFile>> files;
    auto &f = files[name];
    if (!f) {
        if (name == "dense-100MB")
            f = MakeDense("bench-dense-100mb.rec", 100u << 20);
        else if (name == "dense-4GiB")
            f = MakeDense("bench-dense-4gib.rec", 4 * kGiB);
        else if (name == "sparse-1GiB")
            f = MakeEnds("bench-sparse-1gib.rec", kGiB, false);
        else if (name == "sparse-8GiB")
            f = MakeEnds("bench-sparse-8gib.rec", 8 * kGiB, false);
        else if (name == "sparse-32GiB")
            f = MakeEnds("bench-sparse-32gib.rec", 32 * kGiB, false);
        else if (name == "zeros-1GiB")
            f = MakeEnds("bench-zeros-1gib.rec", kGiB, true);
    }
    return *f;
}

void OpenClose(benchmark::State &state, const std::string &name)
{
    const TempFile &file = File(name);
    QELVANO_Initial(0);
    if (QELVANO_OpenFile(0, file.c_str()) != 0) { // also warms the page cache
        state.SkipWithError("open failed");
        QELVANO_Free();
        return;
    }
    QELVANO_CloseFile(0);
    const uint64_t before = IoCounter("rchar");
    for (auto _ : state) {
        benchmark::DoNotOptimize(QELVANO_OpenFile(0, file.c_str()));
        QELVANO_CloseFile(0);
    }
    state.counters["bytes_read"] =
        benchmark::Counter(double(IoCounter("rchar") - before) / double(state.iterations()));
    QELVANO_Free();
}

void ColdOpenClose(benchmark::State &state, const std::string &name)
{
    const TempFile &file = File(name);
    QELVANO_Initial(0);
    uint64_t asked = 0;
    uint64_t fetched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DropFromCache(file);
        const uint64_t rchar = IoCounter("rchar");
        const uint64_t storage = IoCounter("read_bytes");
        state.ResumeTiming();
        benchmark::DoNotOptimize(QELVANO_OpenFile(0, file.c_str()));
        state.PauseTiming();
        asked += IoCounter("rchar") - rchar;
        fetched += IoCounter("read_bytes") - storage;
        QELVANO_CloseFile(0);
        state.ResumeTiming();
    }
    state.counters["bytes_read"] = benchmark::Counter(double(asked) / double(state.iterations()));
    state.counters["storage_read"] = benchmark::Counter(double(fetched) / double(state.iterations()));
    QELVANO_Free();
}

void SeekMiddle(benchmark::State &state, const std::string &name)
{
    const TempFile &file = File(name);
    QELVANO_Initial(0);
    if (QELVANO_OpenFile(0, file.c_str()) != 0) {
        state.SkipWithError("open failed");
        QELVANO_Free();
        return;
    }
    const uint32_t middle = QELVANO_GetFileTime(0) / 2;
    QELVANO_SetPlayedTime(0, middle); // warms the pages the seek reads
    const uint64_t before = IoCounter("rchar");
    for (auto _ : state)
        benchmark::DoNotOptimize(QELVANO_SetPlayedTime(0, middle));
    state.counters["bytes_read"] =
        benchmark::Counter(double(IoCounter("rchar") - before) / double(state.iterations()));
    QELVANO_CloseFile(0);
    QELVANO_Free();
}

const char *const kOpened[] = {"dense-100MB", "sparse-1GiB", "sparse-8GiB", "sparse-32GiB",
                               "zeros-1GiB", "dense-4GiB"};

} // namespace

int main(int argc, char **argv)
{
    for (const char *name : kOpened) {
        benchmark::RegisterBenchmark((std::string("BM_OpenFile/") + name).c_str(), OpenClose, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark((std::string("BM_SeekMiddle/") + name).c_str(), SeekMiddle, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    }
    benchmark::RegisterBenchmark("BM_ColdOpenFile/dense-100MB", ColdOpenClose, "dense-100MB")
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
