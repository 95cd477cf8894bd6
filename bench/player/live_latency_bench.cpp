// Latency of a live stream at buffer depth 0: from the start of the InputData call that
// brings a picture's last byte to the picture in the decode callback. The D1 channel is
// pushed in real time (each frame at its timestamp), whole frames per call or each frame
// as network packets of at most 1400 bytes, the two alternating over the rounds in one
// process. Prints
// per round the pictures shown of those pushed, the median, the 90th percentile and the
// worst latency, and the frame interval for comparison; a picture never shown is counted,
// not timed.
//
//   live_latency_bench [rounds]   (default 2: frames, packets, frames, packets)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "bench/player/live_content.h"
#include "format/frame_header.h"
#include "format/stream_header.h"
#include "qelvano/qelvano.h"
#include "tests/support/live_push.h"

namespace {

using Clock = std::chrono::steady_clock;
using qelvano::testing::FrameStart;

constexpr int32_t kPort = 0;
constexpr size_t kPacket = 1400;

std::mutex g_lock;
std::unordered_map<uint32_t, Clock::time_point> g_shown; // timestamp -> callback time

void Shown(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const auto now = Clock::now();
    std::lock_guard hold(g_lock);
    g_shown.emplace(static_cast<const QELVANO_VideoFrameInfo *>(info)->timestamp, now);
}

struct Picture {
    uint32_t timestamp = 0;
    size_t end = 0; // offset just past its last byte
};

struct Round {
    size_t pushed = 0;
    std::vector<double> ms; // of the pictures shown, sorted
};

// The calls that push each frame: the whole frame, or packets of at most `packet` bytes,
// the last one short (a sender sends what it has).
std::vector<size_t> FramePieces(size_t total, const std::vector<FrameStart> &starts, size_t packet)
{
    std::vector<size_t> lengths;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1].offset : total;
        for (size_t at = starts[k].offset; at < end; at += packet)
            lengths.push_back(std::min(packet, end - at));
    }
    return lengths;
}

// Plays the frames once, each pushed in pieces of at most `packet` bytes at the time
// its timestamp gives.
Round Play(std::span<const uint8_t> header, std::span<const uint8_t> frames,
           const std::vector<FrameStart> &starts, size_t packet)
{
    std::vector<Picture> pictures;
    for (const auto &start : starts) {
        const auto h = qelvano::format::ParseFrameHeader(frames.subspan(start.offset));
        if (h && h->IsVideo())
            pictures.push_back({start.timestamp, start.offset + size_t(h->FrameSize())});
    }
    {
        std::lock_guard hold(g_lock);
        g_shown.clear();
    }
    Round round;
    if (QELVANO_OpenStream(kPort, header.data(), uint32_t(header.size())) != 0 ||
        QELVANO_SetParameter(kPort, 0, 0, 0) != 0 ||
        QELVANO_SetDecodeCallBack(kPort, Shown, 0) != 0 || QELVANO_Play(kPort, 0) != 0) {
        std::fprintf(stderr, "the stream port does not play\n");
        return round;
    }

    // When the call that completes each picture started.
    std::unordered_map<uint32_t, Clock::time_point> completed;
    const std::vector<size_t> lengths = FramePieces(frames.size(), starts, packet);
    const auto begin = Clock::now();
    size_t at = starts.front().offset, frame = 0, next = 0;
    for (const size_t n : lengths) {
        while (frame + 1 < starts.size() && starts[frame + 1].offset < at + n)
            ++frame;
        std::this_thread::sleep_until(
            begin + std::chrono::milliseconds(starts[frame].timestamp - starts.front().timestamp));
        const auto now = Clock::now();
        for (; next < pictures.size() && pictures[next].end <= at + n; ++next)
            completed.emplace(pictures[next].timestamp, now);
        QELVANO_InputData(kPort, frames.data() + at, uint32_t(n));
        at += n;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    QELVANO_Stop(kPort);
    QELVANO_CloseStream(kPort);

    round.pushed = completed.size();
    std::lock_guard hold(g_lock);
    for (const auto &[timestamp, when] : completed) {
        const auto shown = g_shown.find(timestamp);
        if (shown != g_shown.end())
            round.ms.push_back(std::chrono::duration<double, std::milli>(shown->second - when).count());
    }
    std::sort(round.ms.begin(), round.ms.end());
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    setenv("QELVANO_VIDEO", "virtual", 0);
    setenv("QELVANO_AUDIO", "virtual", 0);
    const std::string path = qelvano::bench::D1Recording();
    if (path.empty())
        return 1;
    const auto file = qelvano::testing::ReadFileBytes(path);
    const size_t headerSize = qelvano::format::ParseStreamHeader(file).Size();
    const auto header = std::span(file).subspan(0, headerSize);
    const auto frames = std::span(file).subspan(headerSize);
    const auto starts = qelvano::testing::FindFrameStarts(frames);
    std::vector<uint32_t> pictures;
    for (const FrameStart &start : starts)
        if (qelvano::format::ParseFrameHeader(frames.subspan(start.offset))->IsVideo())
            pictures.push_back(start.timestamp);
    if (pictures.size() < 2)
        return 1;
    const double interval =
        double(pictures.back() - pictures.front()) / double(pictures.size() - 1);

    QELVANO_Initial(0);
    int failed = 0;
    for (int r = 0; r < 2 * rounds; ++r) {
        const bool packets = r % 2 == 1;
        const char *name = packets ? "1400-byte packets" : "whole frames";
        const Round round = Play(header, frames, starts, packets ? kPacket : frames.size());
        if (round.ms.empty()) {
            std::fprintf(stderr, "%s: no pictures\n", name);
            failed = 1;
            continue;
        }
        const auto &ms = round.ms;
        std::printf("%-18s pictures %zu of %zu  latency median %.2f ms  p90 %.2f ms  worst %.2f ms"
                    "  (frame interval %.1f ms)\n",
                    name, ms.size(), round.pushed, ms[ms.size() / 2],
                    ms[ms.size() * 9 / 10], ms.back(), interval);
    }
    QELVANO_Free();
    return failed;
}
