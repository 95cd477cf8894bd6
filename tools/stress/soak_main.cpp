// qelvano-soak: open, play, seek, stop and close cycles over all ports, many at once;
// prints the process's threads, descriptors, shared memory and resident memory before
// and after, and fails when they have not returned to their start values.
//
//   qelvano-soak [--cycles 10000] [--ports 500] [--threads 25] [--batch 20]
//                [--content DIR] [--rss-tolerance-mb 64] [--own-backends] [--x11]
//
// --x11 plays into windows of its own on $DISPLAY through the library's x11 backend and
// also compares the X resources the server holds for the library's connection.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/stress/soak.h"
#include "tools/stress/x11_host.h"

int main(int argc, char **argv)
{
    using namespace qelvano::stress;
    SoakOptions o;
    std::string content = "content";
    int64_t toleranceMb = 64;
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
        else if (a == "--batch")
            o.batch = std::atoi(v);
        else if (a == "--content")
            content = v;
        else if (a == "--rss-tolerance-mb")
            toleranceMb = std::atoll(v);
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
    std::printf("  start: %s\n  peak:  %s\n  end:   %s\n  end, allocator trimmed: %s\n",
                r.start.Text().c_str(), r.peak.Text().c_str(), r.end.Text().c_str(),
                r.endTrimmed.Text().c_str());
    if (x11)
        std::printf("  X resources of the library's connections: start %s; end %s\n", r.extraStart.c_str(),
                    r.extraEnd.c_str());
    std::printf("  failed calls %d, cycles with a picture %d\n", r.failedCalls, r.withPicture);
    const bool ok = r.failedCalls == 0 && r.end.threads == r.start.threads && r.end.fds == r.start.fds &&
                    r.end.shmSegments == r.start.shmSegments &&
                    r.endTrimmed.residentKb - r.start.residentKb <= toleranceMb * 1024 &&
                    r.extraEnd == r.extraStart;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
