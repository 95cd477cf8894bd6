// qelvano-stress: a storm of export calls from many host threads over many playing
// ports, for as long as asked; ends with the counts, or aborts naming a call that did
// not return within the bound.
//
//   qelvano-stress --seconds 300 --ports 64 --threads 16 [--streams 8] [--seed N]
//                  [--content DIR] [--scratch DIR] [--bound-ms 10000]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/stress/storm.h"

namespace {

// Returns the exit code for bad arguments, so that main can return the call itself. Missing
// recordings also end with 2, and ports left open with 1.
int Usage()
{
    std::fprintf(stderr,
                 "usage: qelvano-stress [--seconds S] [--ports N] [--threads N] [--other-ports N]\n"
                 "                      [--streams N] [--seed N] [--content DIR] [--scratch DIR]\n"
                 "                      [--bound-ms MS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace qelvano::stress;
    StormOptions o;
    std::string content = "content";
    double seconds = 10;
    o.scratch = std::filesystem::temp_directory_path() / "qelvano-stress";
    // This replaces the default of 0 in StormOptions. A run with fewer than 8 ports must therefore
    // pass --streams as well: --ports 4 alone fails the check below.
    o.streamPorts = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a lone last word, even an unknown one, leads to the usage
        // text.
        if (i + 1 >= argc)
            return Usage();
        const char *v = argv[++i];
        if (a == "--seconds")
            seconds = std::atof(v);
        else if (a == "--ports")
            o.ports = std::atoi(v);
        else if (a == "--other-ports")
            o.otherPorts = std::atoi(v);
        else if (a == "--threads")
            o.threads = std::atoi(v);
        else if (a == "--streams")
            o.streamPorts = std::atoi(v);
        else if (a == "--seed")
            o.seed = uint32_t(std::strtoul(v, nullptr, 0));
        else if (a == "--content")
            content = v;
        else if (a == "--scratch")
            o.scratch = v;
        else if (a == "--bound-ms")
            o.bound = std::chrono::milliseconds(std::atoi(v));
        else
            return Usage();
    }
    // Text that is not a number becomes 0 in atoi, which this check catches for ports and threads.
    // The limit of 500 is for both kinds of port together: 490 playing and the default 16 others
    // are refused.
    if (o.ports < 1 || o.threads < 1 || o.ports + o.otherPorts > 500 || o.streamPorts > o.ports)
        return Usage();
    for (const char *name : {"mpeg4_long_v1_mp2_32k_12s", "h264_long_v2_embedded_12s", "mpeg4_long_v2_mp2_24k",
                             "h264_short_v1_mp2_16k", "codec_change_long_v1", "h264_short_v1_wrapped_12s",
                             "mpeg4_short_v1_damaged", "h264_interlaced_short_v1"}) {
        // Recordings that are absent are passed over. Ports pick theirs by number modulo the count
        // found, so the same seed plays differently over a different content directory.
        const std::string path = content + "/" + name + ".qvr";
        if (std::filesystem::exists(path))
            o.files.push_back(path);
    }
    if (o.files.empty()) {
        std::fprintf(stderr, "qelvano-stress: no recordings in %s (build the content fixture)\n",
                     content.c_str());
        return 2;
    }
    std::filesystem::create_directories(o.scratch);
    // Converted after the multiplication, so fractions count: 0.5 gives 500 ms.
    o.length = std::chrono::milliseconds(int64_t(seconds * 1000));

    const StormReport r = RunStorm(o);
    std::printf("storm: %.0f s, %d ports (%d streams) + %d others, %d host threads, seed %u\n", seconds,
                o.ports, o.streamPorts, o.otherPorts, o.threads, o.seed);
    std::printf("calls %llu, pictures %llu, sound frames %llu, stream bytes %llu, longest call %lld ms (%s)\n",
                (unsigned long long)r.calls, (unsigned long long)r.pictures,
                (unsigned long long)r.sounds, (unsigned long long)r.bytesPushed,
                (long long)r.longestMs, r.longestCall.c_str());
    std::printf("opening %lld ms, storm %lld ms, closing %lld ms\n", (long long)r.openMs, (long long)r.stormMs,
                (long long)r.closeMs);
    for (const auto &[name, count] : r.byCall) {
        // An export that never returned 0 has no entry in succeeded and is printed as 0.
        const auto ok = r.succeeded.find(name);
        std::printf("  %-24s %8llu calls, %8llu returned 0\n", name.c_str(), (unsigned long long)count,
                    (unsigned long long)(ok == r.succeeded.end() ? 0 : ok->second));
    }
    // Refused calls do not fail the run, since the storm makes them on purpose. A call over the
    // bound has already aborted the process before this point.
    if (r.portsLeftOpen != 0) {
        std::printf("FAIL: %d ports still open after the storm\n", r.portsLeftOpen);
        return 1;
    }
    return 0;
}
