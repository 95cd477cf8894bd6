// The frame assembler with libmpg123 beside libmpg123 alone, on the same stream. Each
// iteration decodes the whole stream with a fresh decoder: the assembler is fed payloads
// of the size given, libmpg123 alone gets the whole stream at once.
// Streams: content/audio/*.mp2|mp3 in the build tree, made by `ctest -L audio`.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/mpeg_audio.h"
#include "bench/audio/bare_mpg123.h"

namespace {

using namespace qelvano::audio;

struct Stream {
    const char *name;
    int32_t rate;
};
// The benchmarks' first argument is an index into this table, so the ranges registered below must
// change with its length. Each rate has to be the file's own: the bare handle accepts that rate
// alone and has resampling switched off.
const Stream kStreams[] = {{"mp3_32k.mp3", 32000}, {"mp3_16k.mp3", 16000},
                           {"mp2_32k.mp2", 32000}, {"mp2_16k.mp2", 16000}};

// The path is relative to the working directory. A file that can't be opened gives an empty
// vector, which both benchmarks test for before timing.
std::vector<uint8_t> Read(const char *name)
{
    std::ifstream in(std::string("content/audio/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_Libmpg123Alone(benchmark::State &state)
{
    const Stream &s = kStreams[state.range(0)];
    const std::vector<uint8_t> bytes = Read(s.name);
    if (bytes.empty())
        return state.SkipWithError("no content: run `ctest -L audio` in the build tree first");
    std::vector<uint8_t> out(1 << 16);
    size_t pcm = 0;
    for (auto _ : state) {
        // Opening and deleting the handle are inside the timed loop, as Create and Destroy are for
        // the assembler, so both sides pay for setup.
        mpg123_handle *mh = qelvano::bench::OpenBareMpg123(s.rate);
        const unsigned char *in = bytes.data();
        size_t inSize = bytes.size();
        pcm = 0;
        for (;;) {
            size_t done = 0;
            // The first call hands over the whole stream; later ones pass no input and only drain
            // decoded PCM, at most 64 KiB a call.
            const int ret = mpg123_decode(mh, in, inSize, out.data(), out.size(), &done);
            in = nullptr;
            inSize = 0;
            pcm += done;
            // MPG123_NEW_FORMAT announces the format and must not end the loop. Running out of
            // input does, and so does a decoding error, which would show as a smaller pcm_bytes.
            if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT)
                break;
        }
        mpg123_delete(mh);
        benchmark::ClobberMemory();
    }
    // Throughput counts compressed bytes, while pcm_bytes is the last iteration's output alone.
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
    state.counters["pcm_bytes"] = double(pcm);
    state.SetLabel(s.name);
}
BENCHMARK(BM_Libmpg123Alone)->DenseRange(0, 3);

void BM_AssemblerWithLibmpg123(benchmark::State &state)
{
    const Stream &s = kStreams[state.range(0)];
    // Must be above zero, or the feeding loop would not advance.
    const size_t piece = size_t(state.range(1));
    const std::vector<uint8_t> bytes = Read(s.name);
    if (bytes.empty())
        return state.SkipWithError("no content: run `ctest -L audio` in the build tree first");
    std::vector<uint8_t> out(1 << 16);
    size_t pcm = 0;
    for (auto _ : state) {
        MpegAudioContext ctx;
        MpegAudioCodec(&ctx, MpegAudioOperation::Create, s.rate);
        pcm = 0;
        for (size_t pos = 0; pos < bytes.size(); pos += piece) {
            ctx.input = bytes.data() + pos;
            // The last payload may be shorter: 2500 bytes in pieces of 1000 go in as 1000, 1000
            // and 500.
            ctx.inputLength = int32_t(std::min(piece, bytes.size() - pos));
            ctx.output = out.data();
            // Set anew before each call, because the field holds the buffer's capacity going in
            // and is read as the PCM bytes produced afterwards.
            ctx.outputLength = int32_t(out.size());
            MpegAudioCodec(&ctx, MpegAudioOperation::Decode, 0);
            pcm += size_t(ctx.outputLength);
        }
        MpegAudioCodec(&ctx, MpegAudioOperation::Destroy, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
    state.counters["pcm_bytes"] = double(pcm);
    state.SetLabel(s.name);
}
// Eight runs: each of the four streams with payloads of 100 and of 1000 bytes.
BENCHMARK(BM_AssemblerWithLibmpg123)->ArgsProduct({{0, 1, 2, 3}, {100, 1000}});

} // namespace

BENCHMARK_MAIN();
