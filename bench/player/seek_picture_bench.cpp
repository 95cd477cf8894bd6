// From a seek to its first picture, through the exports: QELVANO_SetPlayedTime to a key
// frame while the recording plays, to the decode callback of the picture at the target,
// at pre-buffer depths 0 to 50. Median and worst of 60 seeks per depth, every seek
// checked to land on its key frame. Each seek is followed by a Play, which goes on from
// the seek where the recording has played to its end (at depth 0 it plays in a moment).
//
//   build/bench/player/seek_picture_bench [recording]   (from build/, after ctest -L content)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> wanted{UINT32_MAX}; // the timestamp awaited
std::atomic<int64_t> arrivedNs{0};
std::mutex lock;
std::condition_variable arrived;

void Picture(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const uint32_t ts = static_cast<QELVANO_VideoFrameInfo *>(info)->timestamp;
    if (ts == wanted.load() && arrivedNs.load() == 0) {
        arrivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        { std::lock_guard guard(lock); }
        arrived.notify_all();
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *file = argc > 1 ? argv[1] : "content/h264_short_v2_12s.qvr";
    constexpr int32_t kPort = 3;
    QELVANO_Initial(0);
    std::printf("%s: from SetPlayedTime to the callback of the key frame at the target\n", file);
    std::printf("%6s %10s %10s %8s\n", "depth", "median ms", "worst ms", "landed");
    // The last row: at depth 10, paused (a seek shows where it went and stays paused).
    for (const int32_t depth : {0, 1, 2, 10, 50, -10}) {
        const bool paused = depth < 0;
        if (QELVANO_OpenFile(kPort, file) != 0) {
            std::fprintf(stderr, "%s does not open (run from build/)\n", file);
            return 1;
        }
        QELVANO_SetParameter(kPort, 0, paused ? -depth : depth, 0);
        QELVANO_SetDecodeCallBack(kPort, &Picture, 0);
        QELVANO_Play(kPort, 0);
        if (paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QELVANO_Pause(kPort, 1);
        }
        std::mt19937 random(uint32_t(depth) + 1);
        std::vector<double> ms;
        int landed = 0;
        for (int i = 0; i < 60; ++i) {
            // Key frames of the test recordings are a second apart.
            const uint32_t target = 1000 * (1 + random() % 10);
            arrivedNs = 0;
            wanted = target;
            const auto start = Clock::now();
            QELVANO_SetPlayedTime(kPort, target);
            // At depth 0 the recording may have played to its end meanwhile: Play goes on
            // from the seek (and changes nothing while it plays).
            if (!paused)
                QELVANO_Play(kPort, 0);
            {
                // Woken by the callback of the awaited picture; a seek that shows nothing
                // counts as not landed.
                std::unique_lock guard(lock);
                arrived.wait_for(guard, std::chrono::seconds(5), [] { return arrivedNs.load() != 0; });
            }
            if (const int64_t at = arrivedNs.load()) {
                ++landed;
                ms.push_back(double(at - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             start.time_since_epoch()).count()) / 1e6);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        QELVANO_CloseFile(kPort);
        std::sort(ms.begin(), ms.end());
        std::printf("%6d%s %10.2f %10.2f %5d/60\n", paused ? -depth : depth, paused ? " paused" : "",
                    ms.empty() ? 0 : ms[ms.size() / 2], ms.empty() ? 0 : ms.back(), landed);
    }
    QELVANO_Free();
    return 0;
}
