// A soak: open, play, seek, stop and close cycles over all ports, many ports at once;
// the process's threads, descriptors, shared memory and resident memory are read before
// and after, so that what a cycle leaves behind shows.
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
    uint32_t seed = 1;
    bool virtualDisplay = true; // false: the process's own backends (x11 under $DISPLAY)
    std::vector<uintptr_t> windows;     // with the own backends: the host's windows, one per port
    std::function<std::string()> extra; // further counts, read with the others
};

struct SoakReport {
    ProcessCounts start;  // after one warm-up cycle per thread
    ProcessCounts end;    // after the last close and the Free
    ProcessCounts endTrimmed; // and after the allocator gave back its free memory
    ProcessCounts peak;   // the most seen in between
    std::string extraStart, extraEnd; // what `extra` read at start and at the end
    int warmCycles = 0;
    int cycles = 0;
    int failedCalls = 0;  // Open, Play, Stop or Close that did not return 0
    int withPicture = 0;  // cycles whose port showed a picture before its Stop
    double seconds = 0;
};

SoakReport RunSoak(const SoakOptions &options);

} // namespace qelvano::stress
