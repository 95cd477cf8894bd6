// The frame search's speed in bytes per second, the sides in turn in one process:
// `find_frame_bench [ROUNDS [RECORDING...]]`.
//   random bytes (64 MiB, no sync and no 0xEE byte, so every side scans them all):
//     memchr for 0xEE (the yardstick), FindFrame, and the scan's C and SSE2 forms;
//   recordings of 200, 4000 and 60000-byte pictures whose payloads are random bytes, as
//     coded video looks (and the recordings named on the command line): FindFrame
//     walking every frame or every key frame, with the active scan and with the C form.
// Every side's result is checked against the others'. Pin it (taskset).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/paired.h"
#include "format/find_frame.h"
#include "format/frame_header.h"
#include "format/sync_scan.h"
#include "tests/tools/test_files.h"

namespace {

using namespace qelvano;
using format::SyncScan;

constexpr size_t kRandomSize = 64u << 20;
constexpr uint8_t kAbsent = 0xEE;

std::vector<uint8_t> RandomBytes(size_t size = kRandomSize, uint64_t seed = 42)
{
    std::vector<uint8_t> b(size);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < b.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(&b[i], &v, std::min<size_t>(8, b.size() - i));
    }
    for (uint8_t &x : b)
        if (x == kAbsent)
            x = 0xEF;
    for (ptrdiff_t at; (at = format::ScanSyncC(b.data(), b.size())) >= 0;)
        b[size_t(at) + 2] = 0x02;
    return b;
}

// Offsets of the frames a reader finds walking the buffer with FindFrame.
std::vector<ptrdiff_t> Walk(const std::vector<uint8_t> &b, bool keyOnly)
{
    std::vector<ptrdiff_t> found;
    size_t at = 0;
    for (ptrdiff_t p; (p = format::FindFrame({b.data() + at, b.size() - at}, keyOnly)) >= 0;) {
        found.push_back(ptrdiff_t(at) + p);
        at += size_t(p) + 1;
    }
    return found;
}

int RandomBytesBench(int rounds)
{
    const std::vector<uint8_t> b = RandomBytes();
    const void *memchrResult = nullptr;
    ptrdiff_t frame = 0, c = 0, sse2 = 0;
    const std::vector<bench::Side> sides = {
        {"memchr", [&] { memchrResult = std::memchr(b.data(), kAbsent, b.size()); }},
        {"FindFrame", [&] { frame = format::FindFrame(b, false); }},
        {"scan, C form", [&] { c = format::ScanSyncC(b.data(), b.size()); }},
        {"scan, SSE2 form", [&] { sse2 = format::ScanSyncSse2(b.data(), b.size()); }},
    };
    const auto seconds = bench::Alternate(sides, rounds);
    if (memchrResult || frame != -1 || c != -1 || sse2 != -1) {
        std::fprintf(stderr, "random bytes: a side found something\n");
        return 1;
    }
    bench::Report("64 MiB of random bytes, ms per pass (all sides found nothing)", sides, seconds, 1,
                  1e3, "ms");
    return 0;
}

// Pictures of `frameSize` random bytes, a key frame every 25.
std::vector<uint8_t> Recording(int frameSize)
{
    std::vector<uint8_t> b;
    const std::vector<uint8_t> payload = RandomBytes(size_t(frameSize) * 64, uint64_t(frameSize));
    for (uint32_t n = 0; b.size() < kRandomSize / 4; ++n) {
        const format::FrameHeader h = format::MakeShortHeader(n * 40, frameSize, 0, n % 25 == 0, 0);
        const size_t at = b.size();
        b.resize(at + h.HeaderLength());
        format::SerializeFrameHeader(h, b.data() + at);
        const size_t from = size_t(frameSize) * (n % 64);
        b.insert(b.end(), payload.begin() + ptrdiff_t(from), payload.begin() + ptrdiff_t(from) + frameSize);
    }
    return b;
}

int WalkBench(int rounds, const std::string &name, const std::vector<uint8_t> &bytes, bool keyOnly)
{
    // The C form through FindFrame: the same walk with the scan swapped.
    std::vector<ptrdiff_t> active, plain;
    const std::vector<bench::Side> sides = {
        {"FindFrame", [&] { active = Walk(bytes, keyOnly); }},
        {"FindFrame, C scan", [&] {
             format::ScopedSyncScan scan(format::ScanSyncC);
             plain = Walk(bytes, keyOnly);
         }},
    };
    const auto seconds = bench::Alternate(sides, rounds);
    if (active != plain || active.empty()) {
        std::fprintf(stderr, "%s: the walks differ\n", name.c_str());
        return 1;
    }
    const std::string title = name + ", " + (keyOnly ? "key frames" : "every frame") +
                              ", ms per walk (" + std::to_string(active.size()) +
                              " frames found by both)";
    bench::Report(title.c_str(), sides, seconds, 1, 1e3, "ms");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    int failed = RandomBytesBench(rounds);
    for (int size : {200, 4000, 60000}) {
        const std::vector<uint8_t> bytes = Recording(size);
        const std::string name = std::to_string(bytes.size() >> 20) + " MiB of " +
                                 std::to_string(size) + "-byte pictures";
        for (bool keyOnly : {false, true})
            failed |= WalkBench(rounds, name, bytes, keyOnly);
    }
    for (int i = 2; i < argc; ++i)
        for (bool keyOnly : {false, true})
            failed |= WalkBench(rounds, argv[i], testing::ReadBytes(argv[i]), keyOnly);
    return failed;
}
