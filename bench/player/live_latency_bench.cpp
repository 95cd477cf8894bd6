// Latency of a live stream with buffer depth 0: from the InputData call that brings a
// frame's last byte and the next frame's header to the frame's picture in the decode
// callback. Frames are pushed whole, in real time (one picture every 40 ms), on the D1
// channel; prints the median and the worst over all pictures.
#include <algorithm>
#include <atomic>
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

} // namespace

int main()
{
    setenv("QELVANO_VIDEO", "virtual", 0);
    setenv("QELVANO_AUDIO", "virtual", 0);
    const std::string path = qelvano::bench::D1Recording();
    if (path.empty())
        return 1;
    const auto file = qelvano::testing::ReadFileBytes(path);
    const size_t headerSize = qelvano::format::ParseStreamHeader(file).Size();
    const auto frames = std::span(file).subspan(headerSize);
    const auto starts = qelvano::testing::FindFrameStarts(frames);

    QELVANO_Initial(0);
    if (QELVANO_OpenStream(0, file.data(), uint32_t(headerSize)) != 0 ||
        QELVANO_SetParameter(0, 0, 0, 0) != 0 || QELVANO_SetDecodeCallBack(0, Shown, 0) != 0 ||
        QELVANO_Play(0, 0) != 0) {
        std::fprintf(stderr, "the stream port does not play\n");
        return 1;
    }
    // Frame k is complete once the call carrying frame k + 1 (and so its header) returns;
    // the time taken is that of the call's start.
    std::unordered_map<uint32_t, Clock::time_point> completed;
    const auto begin = Clock::now();
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1].offset : frames.size();
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(starts[k].timestamp - starts[0].timestamp));
        const auto now = Clock::now();
        if (k > 0 && qelvano::format::ParseFrameHeader(frames.subspan(starts[k - 1].offset))->IsVideo())
            completed.emplace(starts[k - 1].timestamp, now);
        QELVANO_InputData(0, frames.data() + starts[k].offset, uint32_t(end - starts[k].offset));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    QELVANO_Stop(0);
    QELVANO_CloseStream(0);
    QELVANO_Free();

    std::vector<double> ms;
    {
        std::lock_guard hold(g_lock);
        for (const auto &[timestamp, at] : completed) {
            const auto shown = g_shown.find(timestamp);
            if (shown != g_shown.end())
                ms.push_back(std::chrono::duration<double, std::milli>(shown->second - at).count());
        }
    }
    if (ms.empty()) {
        std::fprintf(stderr, "no pictures\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("pictures %zu  latency median %.2f ms  worst %.2f ms\n", ms.size(), ms[ms.size() / 2],
                ms.back());
    return 0;
}
