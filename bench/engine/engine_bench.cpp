// The whole engine path against the bare decoder, and how long stops take.
//
// CPU time per picture (all threads of the process) of queue, engine thread, decode
// worker and callback, with no window and bufferFrames 0, against the bare decoder on
// the same elementary stream (XviD through XvidDecoder; libavcodec through our H.264
// library), for D1 MPEG-4 and 720p and 1080p H.264; then the same path with the virtual
// display drawing every picture; each side's best pass, the passes interleaved. Then
// the worst and median of 100 stops in every state.
//
// Streams: content/es/ in the build tree (`ctest -L content`); run from build/.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/xvid_global.h"
#include "engine/playback_engine.h"
#include "engine/video_decoder.h"
#include "engine/xvid_decoder.h"
#include "format/frame_header.h"
#include "format/frame_node.h"
#include "format/stream_header.h"
#include "platform/ddraw.h"
#include "platform/h264_decoder.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "tools/elementary/elementary.h"

namespace {

using namespace qelvano;
using Clock = std::chrono::steady_clock;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Stream {
    std::string name;
    uint32_t codec = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    std::vector<elementary::Unit> units;
    std::vector<std::vector<uint8_t>> records; // frame records, as the players push them
    std::vector<std::vector<uint8_t>> padded;  // payloads with a frame node's zero padding
};

Stream Load(const std::string &name, uint32_t codec)
{
    Stream s;
    s.name = name;
    s.codec = codec;
    std::ifstream in("content/es/" + name, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto split = codec == format::kVideoH264 ? elementary::SplitH264Video(s.bytes)
                                                   : elementary::SplitMpeg4Video(s.bytes);
    s.units = split.pictures;
    s.width = split.size.width;
    s.height = split.size.height;
    uint32_t seq = 0;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const auto &u = s.units[i];
        seq = u.key ? 0 : seq + 1;
        const format::FrameHeader h = format::MakeShortHeader(uint32_t(i) * 40, int32_t(u.size), 0, u.key, seq);
        std::vector<uint8_t> r(format::kDescriptorSize + h.HeaderLength());
        format::WriteDescriptor(format::DescribeFrame(h), r.data());
        format::SerializeFrameHeader(h, r.data() + format::kDescriptorSize);
        r.insert(r.end(), s.bytes.begin() + ptrdiff_t(u.offset), s.bytes.begin() + ptrdiff_t(u.offset + u.size));
        s.records.push_back(std::move(r));
        std::vector<uint8_t> p(s.bytes.begin() + ptrdiff_t(u.offset), s.bytes.begin() + ptrdiff_t(u.offset + u.size));
        p.resize(format::FrameCopySize(uint32_t(u.size)), 0);
        s.padded.push_back(std::move(p));
    }
    return s;
}

// Each measured pass plays the stream this many times over on one decoder or engine,
// so that making them weighs as little on both sides.
constexpr int kRounds = 4;

// The bare decoder: every picture of the stream, as the worker takes them.
size_t DecodeBare(const Stream &s)
{
    size_t pictures = 0;
    if (s.codec == format::kVideoDivx) {
        auto d = engine::XvidDecoder::Create();
        for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < s.units.size(); ++i) {
            const std::span<const uint8_t> data(s.padded[i].data(), s.units[i].size);
            auto r = d->Decode(data);
            if (r.type == -1 && r.consumed >= 0)
                r = d->Decode(data.subspan(size_t(r.consumed)));
            pictures += r.type > 0;
        }
        return pictures;
    }
    platform::H264DecAttributes a;
    platform::H264Decoder *d = platform::Hi264DecCreate(a);
    for (int round = 0; round < kRounds; ++round)
    for (size_t i = 0; i < s.units.size(); ++i) {
        platform::H264DecOutput out;
        int32_t rc = platform::Hi264DecFrame(d, s.padded[i].data(), uint32_t(s.units[i].size), 0, &out, 0);
        for (; rc == platform::kH264Picture; rc = platform::Hi264DecFrame(d, nullptr, 0, 0, &out, 0))
            ++pictures;
    }
    platform::Hi264DecDestroy(d);
    return pictures;
}

std::atomic<size_t> callbackPictures{0};
void Callback(int32_t, int32_t, void *, int32_t) { ++callbackPictures; }

std::unique_ptr<engine::PlaybackEngine> MakeEngine(uint32_t codec, int32_t w, int32_t h, uint32_t depth,
                                                   platform::WindowHandle window, bool callback = true)
{
    auto e = std::make_unique<engine::PlaybackEngine>();
    e->SetWindow(window, 0);
    e->SetQueueReserve(10);
    engine::StreamInfo info;
    info.width = w;
    info.height = h;
    info.videoCodec = codec;
    e->SetStreamInfo(info);
    e->Create(w, h);
    if (callback)
        e->SetDecodeCallBack(&Callback, 1, 0);
    e->ClearQueue();
    e->SetBufferFrames(depth);
    return e;
}

void Push(engine::PlaybackEngine &e, const std::vector<uint8_t> &r)
{
    while (!e.PushVideo(r.data(), uint32_t(r.size()), false, true))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The engine path: push every record, play out, as the reading thread does.
size_t DecodeEngine(const Stream &s, platform::WindowHandle window)
{
    callbackPictures = 0;
    auto e = MakeEngine(s.codec, s.width, s.height, 0, window);
    e->Start();
    for (int round = 0; round < kRounds; ++round)
        for (const auto &r : s.records)
            Push(*e, r);
    e->EndOfStream();
    while (!e->Drained())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return callbackPictures;
}

// CPU time per picture of one run, in ms.
template <typename F>
double CpuPerPicture(F run, size_t &pictures)
{
    const double start = CpuSeconds();
    pictures = run();
    return (CpuSeconds() - start) / double(std::max<size_t>(pictures, 1)) * 1e3;
}

// The sides' passes interleaved, each side's best pass kept: on a shared machine the
// load of other processes moves single passes far more than the path differs.
template <typename... F>
void BestOfInterleaved(int passes, std::vector<double> &best, std::vector<size_t> &pictures, F... runs)
{
    const std::vector<std::function<size_t()>> sides{runs...};
    best.assign(sides.size(), 1e9);
    pictures.assign(sides.size(), 0);
    for (const auto &side : sides)
        side(); // warm up
    for (int i = 0; i < passes; ++i)
        for (size_t k = 0; k < sides.size(); ++k)
            best[k] = std::min(best[k], CpuPerPicture(sides[k], pictures[k]));
}

void Throughput(platform::WindowHandle window, bool drawing)
{
    std::printf("%-24s %8s %12s %12s %12s %7s\n", "stream", "pictures", "bare ms/pic", "engine ms/pic",
                "drawing ms/pic", "ratio");
    const std::pair<const char *, uint32_t> streams[] = {{"mpeg4_d1_4s.m4v", format::kVideoDivx},
                                                         {"h264_720p_4s.h264", format::kVideoH264},
                                                         {"h264_1080p_2s.h264", format::kVideoH264}};
    const char *only = std::getenv("ENGINE_BENCH_STREAM");
    for (const auto &[name, codec] : streams) {
        if (only && std::string(only) != name)
            continue;
        const Stream s = Load(name, codec);
        if (s.records.empty()) {
            std::printf("%-24s missing: run `ctest -L content` in build/ first\n", name);
            continue;
        }
        const int passes = s.width > 1000 ? 3 : 5;
        std::vector<double> best;
        std::vector<size_t> n;
        if (drawing)
            BestOfInterleaved(passes, best, n, [&] { return DecodeBare(s); }, [&] { return DecodeEngine(s, 0); },
                              [&] { return DecodeEngine(s, window); });
        else
            BestOfInterleaved(passes, best, n, [&] { return DecodeBare(s); }, [&] { return DecodeEngine(s, 0); });
        const double draw = drawing ? best[2] : 0;
        std::printf("%-24s %8zu %12.3f %12.3f %12.3f %7.3f%s\n", name, n[1], best[0], best[1], draw,
                    best[1] / best[0], n[1] == n[0] ? "" : "  (picture counts differ!)");
    }
}

// --- stop latency ------------------------------------------------------------------

struct Latency {
    double worst = 0, median = 0;
};

Latency Measure(const std::function<double()> &once, int runs = 100)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
        ms.push_back(once());
    std::sort(ms.begin(), ms.end());
    return {ms.back(), ms[ms.size() / 2]};
}

double Elapsed(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void StopLatency(const Stream &s)
{
    struct State {
        const char *name;
        int32_t playState;
        uint32_t depth;
        size_t frames;
        uint32_t stepMs;
    };
    const State states[] = {
        {"paused", engine::kPaused, 10, 20, 40},
        {"single step", engine::kSingleStep, 10, 20, 40},
        {"slow level 3", 3, 10, 20, 40},
        {"waiting for the pre-buffer", engine::kNormal, 10, 5, 40},
        {"a full queue", engine::kPaused, 10, 40, 40},
        {"a long pacing wait", engine::kNormal, 10, 20, 3900},
    };
    std::printf("\n%-28s %10s %10s   (engine destroyed as a player's Stop does; goal: worst <= 50 ms)\n",
                "stop while", "worst ms", "median ms");
    for (const State &st : states) {
        // Records with the state's picture distance.
        std::vector<std::vector<uint8_t>> records;
        for (size_t i = 0; i < st.frames && i < s.units.size(); ++i) {
            std::vector<uint8_t> r = s.records[i];
            format::FrameDescriptor d = format::ReadDescriptor(r.data());
            d.timestamp = uint32_t(i) * st.stepMs;
            format::WriteDescriptor(d, r.data());
            records.push_back(std::move(r));
        }
        const Latency l = Measure([&] {
            auto e = MakeEngine(s.codec, s.width, s.height, st.depth, 0);
            e->Start();
            e->SetPlayState(st.playState == engine::kPaused ? engine::kPaused : engine::kNormal);
            for (const auto &r : records)
                if (!e->PushVideo(r.data(), uint32_t(r.size()), false, true))
                    break; // full
            if (st.playState != engine::kPaused && st.depth <= records.size()) {
                const auto until = Clock::now() + std::chrono::milliseconds(500);
                while (callbackPictures == 0 && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                e->SetPlayState(st.playState);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            callbackPictures = 0;
            const auto start = Clock::now();
            e.reset();
            return Elapsed(start);
        });
        std::printf("%-28s %10.2f %10.2f\n", st.name, l.worst, l.median);
    }
}

} // namespace

// Options: --no-draw (skip the drawing figures), --no-stop (skip the stop latencies);
// ENGINE_BENCH_STREAM=NAME measures one stream only.
int main(int argc, char **argv)
{
    bool drawing = true, stops = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        drawing = drawing && a != "--no-draw";
        stops = stops && a != "--no-stop";
    }
    display::XvidGlobalInit();
    platform::testing::ScopedVirtualWindows windows;
    platform::ddraw::VirtualDisplaySystem displays(*windows);
    platform::ddraw::testing::DisplaySystemOverride displayOverride(displays);
    const platform::WindowHandle window = windows->CreateWindow({0, 0, 960, 540});
    windows->FocusWindow(window);

    Throughput(window, drawing);
    const Stream small = Load("h264_4s.h264", format::kVideoH264);
    if (stops && !small.records.empty())
        StopLatency(small);
    return 0;
}
