// How long host calls take while many ports play: the longest call of each export in a
// storm of playing ports (file and stream ports, host threads calling every export,
// decode callbacks calling exports of their own and of other ports), median and worst
// over several storms; beside it what a capture costs of its own (the conversion and the
// file write), measured on one paused D1 port.
//
//   build/bench/engine/host_calls_bench [--runs N] [--seconds S] [--ports P] [--threads T]
//                                       [--scratch DIR]
//
// Recordings: content/ in the build tree (`ctest -L content`); run from build/.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qelvano/qelvano.h"
#include "tools/stress/storm.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CapPic on a paused port: the conversion and the write alone, no other port playing.
std::vector<double> CaptureCost(const std::string &scratch)
{
    constexpr int32_t kPort = 0;
    std::vector<double> ms;
    QELVANO_Initial(0);
    // A callback, so that pictures are decoded without a window.
    const QELVANO_DecodeCallBack none = [](int32_t, int32_t, void *, int32_t) {};
    if (QELVANO_OpenFile(kPort, "content/mpeg4_d1_short_v1.qvr") != 0 ||
        QELVANO_SetDecodeCallBack(kPort, none, 0) != 0 || QELVANO_Play(kPort, 0) != 0) {
        std::fprintf(stderr, "content/mpeg4_d1_short_v1.qvr does not play (run from build/)\n");
        std::exit(1);
    }
    const std::string path = scratch + "/capture.bmp";
    for (int i = 0; i < 200 && QELVANO_CapPic(kPort, path.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QELVANO_Pause(kPort, 1);
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        QELVANO_CapPic(kPort, path.c_str());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    QELVANO_CloseFile(kPort);
    QELVANO_Free();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3;
    int seconds = 10;
    // Where captures and recordings go: on a disk, the kernel's write-back throttling
    // shows in the calls that write files (/dev/shm keeps it out).
    std::string scratch = (std::filesystem::temp_directory_path() / "qelvano-host-calls-bench").string();
    qelvano::stress::StormOptions o;
    o.ports = 64;
    o.threads = 16;
    o.streamPorts = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--ports"))
            o.ports = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads"))
            o.threads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--scratch"))
            scratch = argv[i + 1];
    }
    o.files = {"content/mpeg4_long_v1_mp2_32k_12s.qvr", "content/h264_long_v2_embedded_12s.qvr",
               "content/mpeg4_d1_short_v1.qvr", "content/h264_short_v1_mp2_16k.qvr",
               "content/codec_change_long_v1.qvr"};
    o.scratch = scratch;
    std::filesystem::create_directories(o.scratch);
    o.length = std::chrono::milliseconds(seconds * 1000);
    o.bound = std::chrono::milliseconds(60000);

    std::map<std::string, std::vector<double>> longest; // ms, one per storm
    uint64_t pictures = 0, calls = 0;
    for (int run = 0; run < runs; ++run) {
        o.seed = uint32_t(run + 1);
        const qelvano::stress::StormReport r = qelvano::stress::RunStorm(o);
        pictures += r.pictures;
        calls += r.calls;
        for (const auto &[name, us] : r.longestUs)
            longest[name].push_back(double(us) / 1000.0);
        std::fprintf(stderr, "storm %d: %llu calls, %llu pictures, longest %s %lld ms\n", run + 1,
                     (unsigned long long)r.calls, (unsigned long long)r.pictures, r.longestCall.c_str(),
                     (long long)r.longestMs);
    }
    std::printf("%d storms of %d s: %d ports (%d streams), %d host threads; %llu calls, %llu pictures\n",
                runs, seconds, o.ports, o.streamPorts, o.threads, (unsigned long long)calls,
                (unsigned long long)pictures);
    std::printf("%-44s %12s %12s\n", "export (longest call of a storm)", "median ms", "worst ms");
    for (auto &[name, v] : longest) {
        if (v.size() < size_t(runs))
            v.resize(size_t(runs), 0.0); // a storm that never called it
        std::printf("%-44s %12.1f %12.1f\n", name.c_str(), Median(v), *std::max_element(v.begin(), v.end()));
    }
    const std::vector<double> capture = CaptureCost(o.scratch);
    std::printf("CapPic of a D1 picture on an idle paused port (conversion and write): median %.2f ms, worst %.2f ms\n",
                Median(capture), *std::max_element(capture.begin(), capture.end()));
    return 0;
}
