// What moving one picture costs in hand-overs, through the exports: mutex acquisitions,
// condition-variable signals, context switches and CPU per picture, on the file path (a
// recording played at normal speed and at depth 0) and the live path (the same
// recording pushed frame by frame at its own pace), callback only, no window, no sound.
//
//   LD_PRELOAD=build/bench/engine/libmutex_count_preload.so
//     build/bench/engine/handover_bench [recording [pictures [file|depth0|live]]]
//
// The counts come from the preloaded counter (any build of the library: compare an old
// one with a new one); without it they read 0. System calls per picture:
// bench/engine/handover.sh runs this under strace. Run from build/ after `ctest -L content`.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/paired.h"
#include "qelvano/qelvano.h"

namespace {

std::atomic<uint32_t> shown{0};
// The waiting host sleeps until the pictures are in, so that it adds no switches itself.
std::atomic<uint32_t> target{UINT32_MAX};

void Count(int32_t, int32_t kind, void *, int32_t)
{
    if (kind == QELVANO_FRAME_VIDEO && shown.fetch_add(1, std::memory_order_relaxed) + 1 == target.load())
        shown.notify_all();
}

unsigned long Counter(const char *name)
{
    using Read = unsigned long (*)();
    const auto read = reinterpret_cast<Read>(dlsym(RTLD_DEFAULT, name));
    return read ? read() : 0;
}

struct Sample {
    unsigned long locks = 0, signals = 0;
    long switches = 0;
    double cpuMs = 0;
    uint32_t pictures = 0;

    static Sample Now()
    {
        // A mark for a system-call trace of the run (handover.sh counts the calls between
        // the marks): getppid, which nothing else of the process calls.
        [[maybe_unused]] const pid_t mark = getppid();
        Sample s;
        s.locks = Counter("qelvano_bench_mutex_locks");
        s.signals = Counter("qelvano_bench_cond_signals");
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        s.switches = u.ru_nvcsw + u.ru_nivcsw;
        s.cpuMs = qelvano::bench::ProcessCpuSeconds() * 1e3;
        s.pictures = shown.load();
        return s;
    }
};

void Report(const char *name, const Sample &a, const Sample &b)
{
    const double n = double(b.pictures - a.pictures);
    if (n <= 0) {
        std::printf("%-26s no pictures\n", name);
        return;
    }
    std::printf("%-26s %6.0f pictures  %7.1f mutex locks  %5.2f signals  %5.2f switches  %6.3f ms CPU  per picture\n",
                name, n, double(b.locks - a.locks) / n, double(b.signals - a.signals) / n,
                double(b.switches - a.switches) / n, (b.cpuMs - a.cpuMs) / n);
}

bool WaitPictures(uint32_t n, int seconds)
{
    target = n;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (uint32_t seen = shown.load(); seen < n; seen = shown.load()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        shown.wait(seen); // woken by the callback that brings the last picture
    }
    return true;
}

void FilePath(const char *file, int32_t depth, const char *name, uint32_t expected)
{
    constexpr int32_t kPort = 1;
    shown = 0;
    QELVANO_OpenFile(kPort, file);
    QELVANO_SetParameter(kPort, 0, depth, 0);
    QELVANO_SetDecodeCallBack(kPort, &Count, 0);
    const Sample a = Sample::Now();
    QELVANO_Play(kPort, 0);
    WaitPictures(expected, 60);
    const Sample b = Sample::Now();
    QELVANO_CloseFile(kPort);
    Report(name, a, b);
}

// The recording's frames pushed one by one, each when its time has come.
void LivePath(const char *file, const char *name, uint32_t expected)
{
    constexpr int32_t kPort = 2;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 60)
        return;
    shown = 0;
    QELVANO_OpenStream(kPort, bytes.data(), 60);
    QELVANO_SetParameter(kPort, 0, 0, 0);
    QELVANO_SetDecodeCallBack(kPort, &Count, 0);
    QELVANO_Play(kPort, 0);
    const Sample a = Sample::Now();
    // Pieces of one frame's average size every 40 ms: a recorder's stream at its pace.
    const auto start = std::chrono::steady_clock::now();
    const size_t perTick = (bytes.size() - 60) / expected;
    size_t at = 60;
    for (uint32_t tick = 0; at < bytes.size(); ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * tick);
        const size_t piece = std::min(perTick, bytes.size() - at);
        QELVANO_InputData(kPort, bytes.data() + at, uint32_t(piece));
        at += piece;
    }
    WaitPictures(expected - 1, 10);
    const Sample b = Sample::Now();
    QELVANO_CloseStream(kPort);
    Report(name, a, b);
}

} // namespace

int main(int argc, char **argv)
{
    const char *file = argc > 1 ? argv[1] : "content/mpeg4_d1_short_v1.qvr";
    const uint32_t expected = argc > 2 ? uint32_t(std::atoi(argv[2])) : 100;
    const std::string only = argc > 3 ? argv[3] : ""; // file, depth0 or live: that path alone
    QELVANO_Initial(0);
    std::printf("%s\n", file);
    if (only.empty() || only == "file")
        FilePath(file, 10, "file, normal speed", expected);
    if (only.empty() || only == "depth0")
        FilePath(file, 0, "file, depth 0", expected);
    if (only.empty() || only == "live")
        LivePath(file, "live, at its pace", expected);
    QELVANO_Free();
    return 0;
}
