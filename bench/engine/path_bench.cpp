// What the playing path costs over its decoder, through the exports: CPU per picture (all
// threads of the process) of a recording played on a file port with a callback and no
// window, against the bare decoder on the same elementary stream, at depth 0 (as fast as
// it decodes) and at normal speed (the bare decoder paced at the recording's 40 ms). The
// sides alternate in one process; medians and quartiles of the rounds; each round checks
// that both sides gave the same pictures (a sample of every picture's luma).
//
//   taskset -c 2 build/bench/engine/path_bench STREAM RECORDING [rounds]
//   e.g. content/es/mpeg4_d1_4s.m4v content/mpeg4_d1_short_v1.qvr
//
// Run from build/ after `ctest -L content`.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/xvid_decoder.h"
#include "format/frame_node.h"
#include "format/stream_header.h"
#include "bench/support/paired.h"
#include "platform/h264_decoder.h"
#include "qelvano/qelvano.h"
#include "tools/elementary/elementary.h"

namespace {

using namespace qelvano;
using Clock = std::chrono::steady_clock;

double CpuMs() { return bench::ProcessCpuSeconds() * 1e3; }

// A few luma bytes of a picture: enough to tell two decodes apart.
uint64_t Sample(const uint8_t *y, int32_t stride, int32_t width, int32_t height)
{
    uint64_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t row = height * i / 16, col = width * ((i * 7) % 16) / 16;
        sum = sum * 131 + y[size_t(row) * size_t(stride) + size_t(col)];
    }
    return sum;
}

struct Stream {
    uint32_t codec = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> padded; // each picture's payload with a node's padding
    std::vector<size_t> sizes;
};

Stream Load(const std::string &path)
{
    Stream s;
    s.codec = path.ends_with(".h264") ? format::kVideoH264 : format::kVideoDivx;
    std::ifstream in(path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto split = s.codec == format::kVideoH264 ? elementary::SplitH264Video(s.bytes)
                                                     : elementary::SplitMpeg4Video(s.bytes);
    for (const auto &u : split.pictures) {
        std::vector<uint8_t> p(s.bytes.begin() + ptrdiff_t(u.offset), s.bytes.begin() + ptrdiff_t(u.offset + u.size));
        p.resize(format::FrameCopySize(uint32_t(u.size)), 0);
        s.padded.push_back(std::move(p));
        s.sizes.push_back(u.size);
    }
    return s;
}

// The bare decoder, every picture; paced, one picture every 40 ms as a player shows them.
std::vector<uint64_t> Bare(const Stream &s, bool paced)
{
    std::vector<uint64_t> seen;
    const auto start = Clock::now();
    auto due = [&](size_t i) {
        if (paced)
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * i);
    };
    if (s.codec == format::kVideoDivx) {
        auto d = engine::XvidDecoder::Create();
        for (size_t i = 0; i < s.padded.size(); ++i) {
            const std::span<const uint8_t> data(s.padded[i].data(), s.sizes[i]);
            auto r = d->Decode(data);
            if (r.type == -1 && r.consumed >= 0)
                r = d->Decode(data.subspan(size_t(r.consumed)));
            due(i);
            if (r.type > 0)
                seen.push_back(Sample(r.y, r.yStride, r.layerWidth, r.layerHeight));
        }
        return seen;
    }
    platform::H264DecAttributes a;
    platform::H264Decoder *d = platform::Hi264DecCreate(a);
    for (size_t i = 0; i < s.padded.size(); ++i) {
        platform::H264DecOutput out;
        int32_t rc = platform::Hi264DecFrame(d, s.padded[i].data(), uint32_t(s.sizes[i]), 0, &out, 0);
        due(i);
        for (; rc == platform::kH264Picture; rc = platform::Hi264DecFrame(d, nullptr, 0, 0, &out, 0))
            seen.push_back(Sample(out.y, int32_t(out.yStride), int32_t(out.width), int32_t(out.height)));
    }
    platform::Hi264DecDestroy(d);
    return seen;
}

// Through the exports: a file port, callback only.
std::mutex lock;
std::condition_variable arrived;
std::vector<uint64_t> shown;

void Picture(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const auto &f = *static_cast<QELVANO_VideoFrameInfo *>(info);
    const uint64_t sample = Sample(f.y, f.yStride, f.width, f.height);
    {
        std::lock_guard guard(lock);
        shown.push_back(sample);
    }
    arrived.notify_all();
}

std::vector<uint64_t> Exports(const char *recording, int32_t depth, size_t pictures)
{
    constexpr int32_t kPort = 5;
    {
        std::lock_guard guard(lock);
        shown.clear();
        shown.reserve(pictures);
    }
    QELVANO_OpenFile(kPort, recording);
    QELVANO_SetParameter(kPort, 0, depth, 0);
    QELVANO_SetDecodeCallBack(kPort, &Picture, 0);
    QELVANO_Play(kPort, 0);
    {
        std::unique_lock guard(lock);
        arrived.wait_for(guard, std::chrono::seconds(60), [&] { return shown.size() >= pictures; });
    }
    QELVANO_CloseFile(kPort);
    std::lock_guard guard(lock);
    return shown;
}

struct Figures {
    std::vector<double> ours, bare;
};

void Print(const char *name, Figures f)
{
    std::sort(f.ours.begin(), f.ours.end());
    std::sort(f.bare.begin(), f.bare.end());
    std::vector<double> ratio;
    auto q = [](const std::vector<double> &v, double p) { return v[size_t(double(v.size() - 1) * p)]; };
    std::printf("%-22s ours %.3f [%.3f %.3f]  bare %.3f [%.3f %.3f] ms per picture  -> %.3fx\n", name,
                q(f.ours, 0.5), q(f.ours, 0.25), q(f.ours, 0.75), q(f.bare, 0.5), q(f.bare, 0.25),
                q(f.bare, 0.75), q(f.ours, 0.5) / q(f.bare, 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: path_bench STREAM RECORDING [rounds]\n");
        return 2;
    }
    const Stream stream = Load(argv[1]);
    const char *recording = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    QELVANO_Initial(0);
    const std::vector<uint64_t> reference = Bare(stream, false);
    std::printf("%s: %zu pictures; %d rounds, the sides alternating\n", argv[1], reference.size(), rounds);
    Figures unpaced, paced;
    int mismatches = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const bool atPace : {false, true}) {
            Figures &f = atPace ? paced : unpaced;
            double t = CpuMs();
            const std::vector<uint64_t> bare = Bare(stream, atPace);
            f.bare.push_back((CpuMs() - t) / double(bare.size()));
            t = CpuMs();
            const std::vector<uint64_t> ours = Exports(recording, atPace ? 10 : 0, reference.size());
            f.ours.push_back((CpuMs() - t) / double(ours.size()));
            mismatches += ours != reference || bare != reference;
        }
    }
    Print("depth 0", unpaced);
    Print("normal speed", paced);
    std::printf("rounds whose pictures differed from the bare decode: %d\n", mismatches);
    QELVANO_Free();
    return mismatches ? 1 : 0;
}
