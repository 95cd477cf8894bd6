#include "tools/stress/soak.h"

#include <algorithm>
#include <array>
#include <malloc.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "qelvano/qelvano.h"
#include "tools/stress/watchdog.h"

namespace qelvano::stress {

namespace {

using Clock = std::chrono::steady_clock;

// Time for the threads of the ports just closed to end, and for the last engine parts a
// worker released to go with them.
constexpr auto kSettle = std::chrono::milliseconds(200);

// Reads the counts once the ports' threads have ended and the allocator has given back
// to the system what it can (the whole free pages of its bins, the main heap's top), so
// that what stays resident is what is in use plus what the allocator cannot give back.
SoakSample Sample(int cycles)
{
    std::this_thread::sleep_for(kSettle);
    malloc_trim(0);
    return {cycles, ReadProcessCounts(), ReadHeapCounts()};
}

// Pictures seen per port, since its last open.
std::array<std::atomic<uint32_t>, 500> pictures{};

void CountPicture(int32_t port, int32_t kind, void *, int32_t)
{
    if (kind == QELVANO_FRAME_VIDEO && port >= 0 && port < 500)
        pictures[size_t(port)].fetch_add(1, std::memory_order_relaxed);
}

template <class F>
int32_t Timed(const char *name, int32_t port, F &&f)
{
    Watchdog::Call call(name, port);
    return int32_t(f());
}

struct Soak {
    const SoakOptions &options;
    int cycles = 0; // of this round
    int batchSize = 1;

    explicit Soak(const SoakOptions &o) : options(o) {}
    std::vector<QELVANO_HWND> windows;
    std::atomic<int> claimed{0};
    std::atomic<int> failed{0};
    std::atomic<int> withPicture{0};
    std::mutex peakLock;
    ProcessCounts peak;

    void NotePeak()
    {
        const ProcessCounts c = ReadProcessCounts();
        std::lock_guard guard(peakLock);
        peak.threads = std::max(peak.threads, c.threads);
        peak.fds = std::max(peak.fds, c.fds);
        peak.residentKb = std::max(peak.residentKb, c.residentKb);
        peak.shmSegments = std::max(peak.shmSegments, c.shmSegments);
    }

    void Expect(int32_t code) { failed += code != QELVANO_OK; }

    void Host(int index)
    {
        Watchdog::NameThread("soak thread " + std::to_string(index));
        std::mt19937 random(options.seed * 7919u + uint32_t(index));
        std::vector<int32_t> mine;
        for (int32_t p = index; p < options.ports; p += options.threads)
            mine.push_back(p);
        size_t next = 0;
        while (!mine.empty()) {
            // A batch: open and play some ports, seek each, then stop and close them.
            std::vector<int32_t> batch;
            for (int i = 0; i < batchSize && claimed.fetch_add(1) < cycles; ++i)
                batch.push_back(mine[next++ % mine.size()]);
            if (batch.empty())
                break;
            for (int32_t port : batch) {
                const std::string &file = options.files[random() % options.files.size()];
                pictures[size_t(port)] = 0;
                Expect(Timed("QELVANO_OpenFile", port, [&] { return QELVANO_OpenFile(port, file.c_str()); }));
                Timed("QELVANO_SetDecodeCallBack", port,
                      [&] { return QELVANO_SetDecodeCallBack(port, &CountPicture, port); });
                Expect(Timed("QELVANO_Play", port, [&] { return QELVANO_Play(port, windows[size_t(port)]); }));
            }
            for (int32_t port : batch) {
                const uint32_t ms = random() % 4000;
                Timed("QELVANO_SetPlayedTime", port, [&] { return QELVANO_SetPlayedTime(port, ms); });
            }
            // Give the batch a moment to show something, bounded.
            const auto until = Clock::now() + std::chrono::milliseconds(1500);
            for (int32_t port : batch)
                while (pictures[size_t(port)].load() == 0 && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (index == 0)
                NotePeak();
            for (int32_t port : batch) {
                withPicture += pictures[size_t(port)].load() > 0;
                Expect(Timed("QELVANO_Stop", port, [&] { return QELVANO_Stop(port); }));
                Expect(Timed("QELVANO_CloseFile", port, [&] { return QELVANO_CloseFile(port); }));
            }
        }
    }

    // Runs `count` cycles on the host threads, `size` ports at once per thread.
    void Round(int count, int size)
    {
        cycles = count;
        batchSize = size;
        claimed = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < options.threads; ++i)
            threads.emplace_back([this, i] { Host(i); });
        for (std::thread &t : threads)
            t.join();
    }
};

} // namespace

SoakReport RunSoak(const SoakOptions &options)
{
    std::optional<platform::testing::ScopedVirtualWindows> windows;
    std::optional<platform::ddraw::VirtualDisplaySystem> display;
    std::optional<platform::ddraw::testing::DisplaySystemOverride> displayOverride;
    platform::testing::AudioBackendOverride audio{{platform::AudioBackend::virtual_, {}}};
    Watchdog watchdog(std::chrono::milliseconds(20000));
    Soak soak(options);
    if (options.virtualDisplay) {
        windows.emplace();
        display.emplace(**windows);
        displayOverride.emplace(*display);
        for (int32_t port = 0; port < options.ports; ++port)
            soak.windows.push_back(QELVANO_HWND((*windows)->CreateWindow(
                {port % 20 * 96, port / 20 * 43, port % 20 * 96 + 88, port / 20 * 43 + 40})));
        (*windows)->FocusWindow(platform::WindowHandle(soak.windows[0]));
    } else {
        for (int32_t port = 0; port < options.ports; ++port)
            soak.windows.push_back(QELVANO_HWND(size_t(port) < options.windows.size() ? options.windows[size_t(port)] : 0));
    }

    SoakReport report;
    QELVANO_Initial(0);
    // A first cycle per thread makes what the process keeps once made (codec tables, the
    // allocator's arenas) part of the start.
    soak.Round(options.threads, 1);
    report.warmCycles = soak.claimed.load() > options.threads ? options.threads : soak.claimed.load();
    report.start = Sample(0);
    if (options.extra)
        report.extraStart = options.extra();
    soak.peak = report.start.process;
    const auto began = Clock::now();
    const int rounds = std::clamp(options.rounds, 1, std::max(options.cycles, 1));
    for (int round = 0; round < rounds; ++round) {
        const int count = options.cycles / rounds + (round < options.cycles % rounds);
        soak.Round(count, options.batch);
        report.cycles += std::min(soak.claimed.load(), count);
        report.rounds.push_back(Sample(report.cycles));
    }
    QELVANO_Free();
    report.end = Sample(report.cycles);
    if (options.extra)
        report.extraEnd = options.extra();
    report.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    report.failedCalls = soak.failed;
    report.withPicture = soak.withPicture;
    report.peak = soak.peak;
    return report;
}

std::vector<std::string> SoakFaults(const SoakReport &r, const SoakLimits &limits)
{
    std::vector<std::string> faults;
    const auto fault = [&faults](bool bad, std::string what) {
        if (bad)
            faults.push_back(std::move(what));
    };
    const ProcessCounts &start = r.start.process, &end = r.end.process;
    fault(r.failedCalls != 0, std::to_string(r.failedCalls) + " calls failed");
    fault(end.threads != start.threads, "threads " + std::to_string(start.threads) + " -> " + std::to_string(end.threads));
    fault(end.fds != start.fds, "descriptors " + std::to_string(start.fds) + " -> " + std::to_string(end.fds));
    fault(end.shmSegments != start.shmSegments,
          "shared memory segments " + std::to_string(start.shmSegments) + " -> " + std::to_string(end.shmSegments));
    fault(r.extraEnd != r.extraStart, "other counts " + r.extraStart + " -> " + r.extraEnd);

    const HeapCounts &heapStart = r.start.heap;
    const HeapCounts &heapEnd = r.end.heap;
    if (!heapStart.known)
        return faults; // a sanitizer's allocator: its own leak check sees the memory
    const int64_t outside = heapEnd.OutsideKb(end) - heapStart.OutsideKb(start);
    const int64_t inUse = heapEnd.inUseKb - heapStart.inUseKb;
    fault(inUse > limits.inUseKb, "heap in use " + std::to_string(inUse) + " kB more than at the start");
    if (r.rounds.size() >= 2) {
        const SoakSample &first = r.rounds.front(), &last = r.rounds.back();
        const int64_t grown = last.heap.inUseKb - first.heap.inUseKb;
        const int64_t cycles = last.cycles - first.cycles;
        fault(grown * 1024 > limits.swingKb * 1024 + limits.bytesPerCycle * cycles,
              "heap in use grew by " + std::to_string(grown) + " kB in the " + std::to_string(cycles) +
                  " cycles after the first round");
    }
    fault(outside > limits.outsideKb,
          "resident outside the allocator's heaps " + std::to_string(outside / 1024) + " MB more than at the start");
    // The heaps hold what is in use and what the allocator keeps: the thread heaps' top
    // chunks, which malloc_trim does not give back (counted whole, resident or not), and
    // pages that are part in use, part free.
    const int64_t heapsBeyond =
        heapEnd.residentKb - heapStart.residentKb - std::max<int64_t>(inUse, 0) - heapEnd.topsKb;
    fault(heapsBeyond > limits.heapsKb, "the allocator's heaps hold " + std::to_string(heapsBeyond / 1024) +
                                            " MB resident beyond what is in use and their top chunks");
    return faults;
}

} // namespace qelvano::stress
