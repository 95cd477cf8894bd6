// qelvano-soak: open, play, seek, stop and close cycles over all ports, many at once;
// prints the process's threads, descriptors, shared memory and memory before, after each
// round and after the last close, and fails when they have not returned to their start
// values (see SoakLimits for what may stay and why).
//
//   qelvano-soak [--cycles 10000] [--rounds 4] [--ports 500] [--threads 25] [--batch 20]
//                [--content DIR] [--arena-max N] [--own-backends] [--x11]
//
// --x11 plays into windows of its own on $DISPLAY through the library's x11 backend and
// also compares the X resources the server holds for the library's connections.
// --arena-max N bounds glibc's malloc arenas as a host may (mallopt M_ARENA_MAX, or the
// glibc.malloc.arena_max tunable): the free memory glibc keeps grows with the arenas, up
// to 8 per core by default.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>

#include "tools/stress/soak.h"
#include "tools/stress/x11_host.h"

int main(int argc, char **argv)
{
    using namespace qelvano::stress;
    SoakOptions o;
    o.rounds = 4;
    std::string content = "content";
    std::unique_ptr<X11Host> x11;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--own-backends") {
            o.virtualDisplay = false;
            continue;
        }
        if (a == "--x11") {
            o.virtualDisplay = false;
            x11 = X11Host::Open(500);
            if (!x11) {
                std::fprintf(stderr, "qelvano-soak: cannot open $DISPLAY\n");
                return 2;
            }
            o.windows = x11->Windows();
            o.extra = [&x11] { return X11Host::Text(x11->OtherClientsResources()); };
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qelvano-soak: %s needs a value\n", a.c_str());
            return 2;
        }
        const char *v = argv[++i];
        if (a == "--cycles")
            o.cycles = std::atoi(v);
        else if (a == "--ports")
            o.ports = std::atoi(v);
        else if (a == "--threads")
            o.threads = std::atoi(v);
        else if (a == "--rounds")
            o.rounds = std::atoi(v);
        else if (a == "--batch")
            o.batch = std::atoi(v);
        else if (a == "--content")
            content = v;
        else if (a == "--arena-max") {
            if (std::atoi(v) < 1 || !mallopt(M_ARENA_MAX, std::atoi(v)))
                return 2;
        }
        else {
            std::fprintf(stderr, "qelvano-soak: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.ports < 1 || o.ports > 500 || o.threads < 1 || o.threads > o.ports || o.batch < 1)
        return 2;
    for (const char *name : {"mpeg4_long_v1_mp2_32k_12s", "h264_long_v2_embedded_12s", "mpeg4_short_v1",
                             "h264_short_v1_mp2_16k"})
        if (std::filesystem::exists(content + "/" + name + ".qvr"))
            o.files.push_back(content + "/" + name + ".qvr");
    if (o.files.empty()) {
        std::fprintf(stderr, "qelvano-soak: no recordings in %s\n", content.c_str());
        return 2;
    }
    const SoakReport r = RunSoak(o);
    std::printf("soak: %d cycles (+%d warm-up) over %d ports, %d threads x %d at once, %.1f s\n", r.cycles,
                r.warmCycles, o.ports, o.threads, o.batch, r.seconds);
    std::printf("  start: %s\n         heap %s\n", r.start.process.Text().c_str(), r.start.heap.Text().c_str());
    std::printf("  peak:  %s\n", r.peak.Text().c_str());
    const auto kb = [](int64_t v) { return (long long)v; };
    for (const SoakSample &s : r.rounds)
        std::printf("  after %d cycles: resident %+lld MB (heaps %+lld, their tops %lld, outside %+lld), in use %+lld kB, "
                    "%d arenas\n",
                    s.cycles, kb(s.process.residentKb - r.start.process.residentKb) / 1024,
                    kb(s.heap.residentKb - r.start.heap.residentKb) / 1024, kb(s.heap.topsKb) / 1024,
                    kb(s.heap.OutsideKb(s.process) - r.start.heap.OutsideKb(r.start.process)) / 1024,
                    kb(s.heap.inUseKb - r.start.heap.inUseKb), s.heap.arenas);
    std::printf("  end, after the Free: %s\n         heap %s\n", r.end.process.Text().c_str(),
                r.end.heap.Text().c_str());
    if (x11)
        std::printf("  X resources of the library's connections: start %s; end %s\n", r.extraStart.c_str(),
                    r.extraEnd.c_str());
    std::printf("  failed calls %d, cycles with a picture %d\n", r.failedCalls, r.withPicture);
    const std::vector<std::string> faults = SoakFaults(r);
    for (const std::string &f : faults)
        std::printf("  left behind: %s\n", f.c_str());
    std::printf("%s\n", faults.empty() ? "PASS" : "FAIL");
    return faults.empty() ? 0 : 1;
}
