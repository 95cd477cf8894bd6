// The H.264 decoder library beside libavcodec used directly, on the same access units:
// bare decode time per frame, so that the layer's own cost (the padded copy of each
// frame's data, the calls, the field split) shows as the difference. Each iteration
// decodes the whole stream with a fresh single-threaded decoder; the pictures are
// touched (one byte per line of luma) as a caller reading them in place would.
// BM_LayerAgainstDirect runs both in each iteration and gives their ratio: the figure to
// read on a busy machine.
// Streams: content/es/*.h264 in the build tree, made by `ctest -L content`.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/h264_decoder.h"
#include "tests/tools/test_files.h"
#include "tools/elementary/elementary.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace qelvano::platform;

const char *const kStreams[] = {"h264_720p_4s.h264", "h264_1080p_2s.h264",
                                "h264_interlaced_720x576_3s.h264"};

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::span<const uint8_t>> units;
};

Stream Load(const char *name)
{
    Stream s;
    s.bytes = qelvano::testing::ReadBytes(std::string("content/es/") + name);
    for (const auto &unit : qelvano::elementary::SplitH264Video(s.bytes).pictures)
        s.units.emplace_back(s.bytes.data() + unit.offset, unit.size);
    return s;
}

// The stream the benchmark's argument names; without it the benchmark is skipped.
Stream LoadFor(benchmark::State &state)
{
    Stream s = Load(kStreams[state.range(0)]);
    if (s.units.empty())
        state.SkipWithError("no content: run `ctest -L content` in the build tree first");
    return s;
}

uint32_t Touch(const uint8_t *y, int stride, int height)
{
    uint32_t sum = 0;
    for (int row = 0; row < height; ++row)
        sum += y[row * stride];
    return sum;
}

// Time per decoded frame (an interlaced frame's two fields count once).
void Report(benchmark::State &state, size_t frames)
{
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(frames),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// One pass over the stream through the layer, with a fresh instance; the frames decoded.
size_t DecodeThroughLayer(const Stream &s)
{
    H264Decoder *decoder = Hi264DecCreate(H264DecAttributes{});
    size_t frames = 0;
    for (const auto &unit : s.units) {
        H264DecOutput out;
        int32_t rc =
            Hi264DecFrame(decoder, unit.data(), static_cast<uint32_t>(unit.size()), 0, &out, 0);
        while (rc == kH264Picture) {
            benchmark::DoNotOptimize(
                Touch(out.y, static_cast<int>(out.yStride), static_cast<int>(out.height)));
            frames += out.pictureKind != kH264TopField ? 1 : 0;
            rc = Hi264DecFrame(decoder, nullptr, 0, 0, &out, 0);
        }
    }
    Hi264DecDestroy(decoder);
    return frames;
}

struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packets = std::vector<std::unique_ptr<AVPacket, PacketFree>>;

// libavcodec alone: the packets are made (copied, padded) before the clock runs and sent
// by reference; frames are received until the decoder wants more data.
Packets MakePackets(const Stream &s)
{
    Packets packets;
    for (const auto &unit : s.units) {
        packets.emplace_back(av_packet_alloc());
        av_new_packet(packets.back().get(), static_cast<int>(unit.size()));
        std::copy(unit.begin(), unit.end(), packets.back()->data);
    }
    return packets;
}

size_t DecodeDirectly(const Packets &packets, AVFrame *frame)
{
    const AVCodec *codec = avcodec_find_decoder_by_name("h264");
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->thread_type = 0;
    avcodec_open2(context, codec, nullptr);
    size_t frames = 0;
    for (const auto &packet : packets) {
        avcodec_send_packet(context, packet.get());
        while (avcodec_receive_frame(context, frame) == 0) {
            benchmark::DoNotOptimize(Touch(frame->data[0], frame->linesize[0], frame->height));
            ++frames;
            av_frame_unref(frame);
        }
    }
    avcodec_free_context(&context);
    return frames;
}

struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

void BM_Layer(benchmark::State &state)
{
    const Stream s = LoadFor(state);
    if (s.units.empty())
        return;
    size_t frames = 0;
    for (auto _ : state)
        frames = DecodeThroughLayer(s);
    Report(state, frames);
}

void BM_LibavcodecDirect(benchmark::State &state)
{
    const Stream s = LoadFor(state);
    if (s.units.empty())
        return;
    const Packets packets = MakePackets(s);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    size_t frames = 0;
    for (auto _ : state)
        frames = DecodeDirectly(packets, frame.get());
    Report(state, frames);
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Both in each iteration, in alternating order, each timed by this thread's CPU clock:
// a busy machine slows both alike, so the ratio holds where the separate figures drift.
void BM_LayerAgainstDirect(benchmark::State &state)
{
    const Stream s = LoadFor(state);
    if (s.units.empty())
        return;
    const Packets packets = MakePackets(s);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    double layerMs = 0, directMs = 0;
    size_t frames = 0;
    bool layerFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const double start = ThreadCpuMs();
            if ((pass == 0) == layerFirst) {
                frames = DecodeThroughLayer(s);
                layerMs += ThreadCpuMs() - start;
            } else {
                DecodeDirectly(packets, frame.get());
                directMs += ThreadCpuMs() - start;
            }
        }
        layerFirst = !layerFirst;
    }
    const double decoded = static_cast<double>(frames) * static_cast<double>(state.iterations());
    state.counters["layer_ms_per_frame"] = layerMs / decoded;
    state.counters["direct_ms_per_frame"] = directMs / decoded;
    state.counters["ratio"] = layerMs / directMs;
}

void Streams(benchmark::internal::Benchmark *b)
{
    b->ArgName("stream");
    for (size_t i = 0; i < std::size(kStreams); ++i)
        b->Arg(static_cast<int64_t>(i));
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Layer)->Apply(Streams);
BENCHMARK(BM_LibavcodecDirect)->Apply(Streams);
BENCHMARK(BM_LayerAgainstDirect)->Apply(Streams)->MinTime(3);

} // namespace

BENCHMARK_MAIN();
