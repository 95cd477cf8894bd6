// Native-format recording throughput: the frames of a D1 channel written through the
// recording's frame write (header, lock, whole-frame writes, final rewrite) against
// plain write(2) of the same frames to a file, one call per frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "bench/player/live_content.h"
#include "format/frame_header.h"
#include "format/stream_header.h"
#include "player/native_recording.h"
#include "tests/player/recording.h"
#include "tests/support/live_push.h"

namespace {

struct Frames {
    qelvano::format::StreamHeader header;
    std::vector<std::vector<uint8_t>> records; // descriptor and frame
    // Counts frame bytes only, without descriptors, so both benchmarks report their rate on the
    // same basis.
    uint64_t bytes = 0;
};

const Frames &D1Frames()
{
    // Built on the first call and shared by both benchmarks, which call this ahead of their timed
    // loops. Without a recording the records stay empty, and the benchmarks test for that to skip.
    static const Frames frames = [] {
        Frames f;
        const std::string path = qelvano::bench::D1Recording();
        if (path.empty())
            return f;
        const auto file = qelvano::testing::ReadFileBytes(path);
        f.header = qelvano::format::ParseStreamHeader(file);
        const auto starts = qelvano::testing::FindFrameStarts(std::span(file).subspan(60));
        for (size_t i = 0; i < starts.size(); ++i) {
            // Frame starts are relative to the span behind the 60-byte header, so 60 is added
            // back. With starts at 0 and 5000, the first frame covers file bytes 60 to 5060; the
            // last one runs to the end of the file.
            const size_t at = 60 + starts[i].offset;
            const size_t end = i + 1 < starts.size() ? 60 + starts[i + 1].offset : file.size();
            const auto h = qelvano::format::ParseFrameHeader(std::span(file).subspan(at));
            std::vector<uint8_t> record(qelvano::format::kDescriptorSize);
            qelvano::format::WriteDescriptor(qelvano::format::DescribeFrame(*h), record.data());
            record.insert(record.end(), file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(end));
            f.bytes += end - at;
            f.records.push_back(std::move(record));
        }
        return f;
    }();
    return frames;
}

const std::string &OutputPath()
{
    static const std::string path = qelvano::testing::TempDir() + "/qelvano-bench-native.qvr";
    return path;
}

void BM_PlainWrite(benchmark::State &state)
{
    const Frames &f = D1Frames();
    if (f.records.empty())
        return state.SkipWithError("no D1 recording");
    for (auto _ : state) {
        // O_TRUNC makes each iteration write a new file from empty; the open and close are timed
        // too.
        const int fd = ::open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        uint8_t header[60] = {};
        bool ok = ::write(fd, header, sizeof header) == sizeof header;
        // Skips the record's leading 32 descriptor bytes so that only the frame reaches the file.
        // A short write counts as a failure, but the loop runs on, so the descriptor is closed
        // before the benchmark is skipped.
        for (const auto &r : f.records)
            ok &= ::write(fd, r.data() + 32, r.size() - 32) == ssize_t(r.size() - 32);
        // Writes the header a second time at offset 0, as the plain counterpart of the recording's
        // final rewrite.
        ok &= ::pwrite(fd, header, sizeof header, 0) == sizeof header;
        ::close(fd);
        if (!ok)
            return state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.bytes));
}
// Rates use wall-clock time, so time blocked in file calls counts as well.
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NativeRecording(benchmark::State &state)
{
    const Frames &f = D1Frames();
    if (f.records.empty())
        return state.SkipWithError("no D1 recording");
    for (auto _ : state) {
        qelvano::player::NativeRecording recording;
        if (!recording.Start(OutputPath().c_str(), f.header))
            return state.SkipWithError("start failed");
        // Here the whole record is passed, descriptor included, unlike in the plain write.
        for (const auto &r : f.records)
            recording.FileFrameWrite(r.data(), r.size());
        recording.Stop();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.bytes));
}
BENCHMARK(BM_NativeRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
