// Throughput of the ASF writer onto tmpfs, beside plain write(2) of the very bytes it
// produces, in the same run. Frames: a 30 kB key picture every 25, 3 to 8 kB pictures
// between, a 192-byte sound frame beside each; 1000 pictures (about 6 MB) per file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asf/asf_writer.h"

namespace {

const char *const kPath = "/dev/shm/qelvano_asf_bench.asf";

struct Frame {
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
    bool key;
};

const std::vector<Frame> &Frames()
{
    static const std::vector<Frame> frames = [] {
        std::mt19937 rng(1);
        std::vector<Frame> f;
        for (int i = 0; i < 1000; i++) {
            size_t n = i % 25 ? 3000 + rng() % 5000 : 30000;
            f.push_back({std::vector<uint8_t>(n, uint8_t(rng())),
                         std::vector<uint8_t>(192, uint8_t(rng())), i % 25 == 0});
        }
        return f;
    }();
    return frames;
}

// Records the frames into path, or into the sink when path is null; afterCall (when
// given) runs after every WriteFrame.
template <typename AfterCall = void (*)()>
void Record(const char *path, qelvano::asf::AsfSink sink = nullptr, void *user = nullptr,
            AfterCall afterCall = [] {})
{
    auto w = qelvano::asf::CreateAsfWriter();
    w->SetStreams(2);
    w->SetAudioFormat(1, 48000, 8000);
    w->SetVideoFormat(704, 576);
    w->SetSink(sink, user);
    if (path)
        w->OpenToFile(path);
    else
        w->OpenToSink();
    uint32_t t = 0;
    for (const Frame &f : Frames()) {
        w->WriteFrame(f.video.data(), uint32_t(f.video.size()), nullptr, 0, t, f.key);
        afterCall();
        w->WriteFrame(nullptr, 0, f.audio.data(), uint32_t(f.audio.size()), t + 3, 0);
        afterCall();
        t += 40;
    }
    w->Close();
}

// The writer's output, read back once, to be written again by plain write(2).
const std::vector<uint8_t> &Output()
{
    static const std::vector<uint8_t> bytes = [] {
        Record(kPath);
        std::vector<uint8_t> b;
        FILE *f = std::fopen(kPath, "rb");
        if (f) {
            std::fseek(f, 0, SEEK_END);
            b.resize(size_t(std::ftell(f)));
            std::fseek(f, 0, SEEK_SET);
            if (std::fread(b.data(), 1, b.size(), f) != b.size())
                b.clear();
            std::fclose(f);
        }
        return b;
    }();
    return bytes;
}

void BM_AsfWriter(benchmark::State &state)
{
    const size_t bytes = Output().size();
    for (auto _ : state)
        Record(kPath);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// The same bytes by write(2) alone, in pieces of `chunk` bytes: the header, then the
// packets, then the index, then the header again at offset 0, as the writer does.
void BM_PlainWrite(benchmark::State &state)
{
    const std::vector<uint8_t> &b = Output();
    const size_t chunk = size_t(state.range(0));
    const size_t header = 750; // header and data object header of these files
    for (auto _ : state) {
        int fd = ::open(kPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        bool ok = ::write(fd, b.data(), header) == ssize_t(header);
        for (size_t at = header; ok && at < b.size(); at += chunk) {
            size_t n = std::min(chunk, b.size() - at);
            ok = ::write(fd, b.data() + at, n) == ssize_t(n);
        }
        ok = ok && ::pwrite(fd, b.data(), header, 0) == ssize_t(header);
        ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * b.size()));
}

// The bytes of the packets each WriteFrame call completes, one entry per call that
// completes any: what a writer that gathered a call's packets into one write(2) would
// write at a time (it could not gather more without holding finished packets back
// from the file past the call's return).
const std::vector<size_t> &PacketsPerCall()
{
    static const std::vector<size_t> runs = [] {
        struct Count {
            size_t bytes = 0;
            std::vector<size_t> runs;
        } count;
        auto sink = [](const uint8_t *, uint32_t length, int32_t kind, void *user) {
            if (kind == qelvano::asf::kSinkData)
                static_cast<Count *>(user)->bytes += length;
        };
        Record(nullptr, sink, &count, [&count] {
            if (count.bytes)
                count.runs.push_back(std::exchange(count.bytes, 0));
        });
        return count.runs;
    }();
    return runs;
}

// write(2) of the same bytes as BM_PlainWrite, the packets in the runs of
// PacketsPerCall: the upper bound of gathering packets within a call.
void BM_PlainWritePerCall(benchmark::State &state)
{
    const std::vector<uint8_t> &b = Output();
    const std::vector<size_t> &runs = PacketsPerCall();
    const size_t header = 750;
    for (auto _ : state) {
        int fd = ::open(kPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        bool ok = ::write(fd, b.data(), header) == ssize_t(header);
        size_t at = header;
        for (size_t i = 0; ok && i < runs.size(); at += runs[i++])
            ok = ::write(fd, b.data() + at, runs[i]) == ssize_t(runs[i]);
        // The last packet and the index, at close.
        ok = ok && ::write(fd, b.data() + at, b.size() - at) == ssize_t(b.size() - at);
        ok = ok && ::pwrite(fd, b.data(), header, 0) == ssize_t(header);
        ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.counters["writes"] = double(runs.size() + 3);
    state.SetBytesProcessed(int64_t(state.iterations() * b.size()));
}

BENCHMARK(BM_AsfWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Arg(8000)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWritePerCall)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
