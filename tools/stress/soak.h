// A soak: open, play, seek, stop and close cycles over all ports, many ports at once;
// the process's threads, descriptors, shared memory and resident memory are read before
// and after (and the heap as the allocator sees it), so that what a cycle leaves behind
// shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/stress/process_counts.h"

namespace qelvano::stress {

struct SoakOptions {
    std::vector<std::string> files; // recordings the ports play
    int32_t ports = 500;
    int threads = 25;  // host threads; thread t cycles the ports p with p % threads == t
    int batch = 20;    // ports a thread holds open and playing at once
    int cycles = 10000;
    int rounds = 1;    // the cycles in this many rounds, with the counts read after each
    uint32_t seed = 1;
    bool virtualDisplay = true; // false: the process's own backends (x11 under $DISPLAY)
    std::vector<uintptr_t> windows;     // with the own backends: the host's windows, one per port
    std::function<std::string()> extra; // further counts, read with the others
};

// The counts once every port is closed and the allocator has given back what it can.
struct SoakSample {
    int cycles = 0; // done by then
    ProcessCounts process;
    HeapCounts heap;
};

struct SoakReport {
    SoakSample start;     // after one warm-up cycle per thread
    std::vector<SoakSample> rounds; // after each round, before the Free
    SoakSample end;       // after the Free
    ProcessCounts peak;   // the most seen in between
    std::string extraStart, extraEnd; // what `extra` read at start and at the end
    int warmCycles = 0;
    int cycles = 0;
    int failedCalls = 0;  // Open, Play, Stop or Close that did not return 0
    int withPicture = 0;  // cycles whose port showed a picture before its Stop
    double seconds = 0;
};

SoakReport RunSoak(const SoakOptions &options);

// What may stay once the cycles are over, and why. Threads, descriptors, shared memory
// segments and the `extra` counts return exactly.
struct SoakLimits {
    // Heap in use after the Free, against the start: what a run fills once and keeps
    // bounded (the virtual display's lists of surfaces, up to twice the most alive at once).
    int64_t inUseKb = 2048;
    // Heap in use added per cycle between the first round and the last, once what a run
    // fills once is filled: any object, buffer or cache kept per cycle shows here once it
    // outgrows the swing of what is bounded (the virtual display's lists hold up to as
    // many released surfaces as they have room for, some 300 kB with 500 ports; the
    // virtual sound device keeps its last buffers, some 300 kB).
    int64_t bytesPerCycle = 32;
    int64_t swingKb = 1024;
    // Resident memory outside the allocator's heaps: mapped blocks, stacks, images.
    int64_t outsideKb = 8 * 1024;
    // Resident memory of the allocator's heaps beyond what is in use and their top chunks:
    // pages part in use, part free.
    int64_t heapsKb = 8 * 1024;
};

// What stayed beyond the limits, one line each; empty when nothing did.
std::vector<std::string> SoakFaults(const SoakReport &report, const SoakLimits &limits = {});

} // namespace qelvano::stress
