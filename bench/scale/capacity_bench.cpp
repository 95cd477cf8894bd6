// How many ports play at once in real time, against how many bare decoders keep up.
//
// A trial plays N ports at once through the exports, each its own copy of a recording
// (or its own pushed live stream), and passes when every port's callback got every
// picture, each by its due time plus one frame interval. A picture's due time is the
// port's first picture's arrival plus its timestamp distance from that picture (the
// presentation clock anchors there). The bare trial runs N threads, each with its own
// single-threaded decoder (XviD, or libavcodec through our H.264 layer), decoding the
// same elementary stream paced at 25 pictures per second, under the same rule.
//
// The largest passing N is found by doubling from a start value, then bisection, up to
// 500 ports; the bare decoders' figure is found again right before each row. Run from the
// build tree's top after `ctest -L content` (see README.md here).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/xvid_decoder.h"
#include "format/frame_header.h"
#include "format/frame_node.h"
#include "format/stream_header.h"
#include "platform/ddraw.h"
#include "platform/h264_decoder.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "qelvano/qelvano.h"
#include "tools/elementary/elementary.h"

namespace {

using namespace qelvano;
using Clock = std::chrono::steady_clock;

constexpr int kMaxPorts = 500;
constexpr int kIntervalMs = 40; // 25 pictures per second

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Voluntary context switches of the process so far: each is a thread that went to sleep.
long Switches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// --- what a port's callback saw ----------------------------------------------------

struct PortLog {
    std::atomic<int> pictures{0};
    Clock::time_point first{};
    uint32_t firstTs = 0;
    double worstLateMs = 0; // written by the port's worker only, read after the trial
};

PortLog logs[kMaxPorts];

void OnPicture(int32_t port, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO || port < 0 || port >= kMaxPorts)
        return;
    const auto now = Clock::now();
    PortLog &l = logs[port];
    const uint32_t ts = static_cast<const QELVANO_VideoFrameInfo *>(info)->timestamp;
    if (l.pictures.load(std::memory_order_relaxed) == 0) {
        l.first = now;
        l.firstTs = ts;
    } else {
        const double late = Ms(now - l.first) - double(uint32_t(ts - l.firstTs));
        l.worstLateMs = std::max(l.worstLateMs, late);
    }
    l.pictures.fetch_add(1, std::memory_order_release);
}

// --- content -----------------------------------------------------------------------

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Elementary {
    uint32_t codec = 0;
    std::vector<uint8_t> bytes;
    std::vector<elementary::Unit> units;
    std::vector<std::vector<uint8_t>> padded; // each picture with a frame node's zero padding
};

Elementary LoadElementary(const std::string &path, uint32_t codec)
{
    Elementary e;
    e.codec = codec;
    e.bytes = ReadAll(path);
    if (e.bytes.empty())
        return e;
    const auto split = codec == format::kVideoH264 ? elementary::SplitH264Video(e.bytes)
                                                   : elementary::SplitMpeg4Video(e.bytes);
    e.units = split.pictures;
    for (const auto &u : e.units) {
        std::vector<uint8_t> p(e.bytes.begin() + ptrdiff_t(u.offset), e.bytes.begin() + ptrdiff_t(u.offset + u.size));
        p.resize(format::FrameCopySize(uint32_t(u.size)), 0);
        e.padded.push_back(std::move(p));
    }
    return e;
}

// Starts spread over one second (a group of pictures), for the decoders and the ports
// alike, as channels that start at different times have: a trial measures the steady
// load, not every stream's key frame decoded at once.
std::chrono::microseconds StartPhase(int i, int n) { return std::chrono::microseconds(int64_t(i) * 1000000 / n); }

// --- bare decoders -----------------------------------------------------------------

// One decoder, paced at 25 pictures per second; true when every picture was in time.
bool PlayBare(const Elementary &e)
{
    std::unique_ptr<engine::XvidDecoder> xvid;
    platform::H264Decoder *h264 = nullptr;
    if (e.codec == format::kVideoDivx)
        xvid = engine::XvidDecoder::Create();
    else
        h264 = platform::Hi264DecCreate(platform::H264DecAttributes{});
    Clock::time_point first{};
    int pictures = 0;
    bool inTime = true;
    for (size_t i = 0; i < e.units.size(); ++i) {
        int got = 0;
        if (xvid) {
            const std::span<const uint8_t> data(e.padded[i].data(), e.units[i].size);
            auto r = xvid->Decode(data);
            if (r.type == -1 && r.consumed >= 0)
                r = xvid->Decode(data.subspan(size_t(r.consumed)));
            got = r.type > 0;
        } else {
            platform::H264DecOutput out;
            int32_t rc = platform::Hi264DecFrame(h264, e.padded[i].data(), uint32_t(e.units[i].size), 0, &out, 0);
            for (; rc == platform::kH264Picture; rc = platform::Hi264DecFrame(h264, nullptr, 0, 0, &out, 0))
                ++got;
        }
        if (got == 0)
            continue;
        const auto now = Clock::now();
        if (pictures == 0)
            first = now;
        const auto due = first + std::chrono::milliseconds(int64_t(i) * kIntervalMs);
        if (now > due + std::chrono::milliseconds(kIntervalMs)) {
            if (inTime && std::getenv("CAPACITY_VERBOSE"))
                std::fprintf(stderr, "    bare late at picture %zu by %.1f ms\n", i, Ms(now - due));
            inTime = false;
        }
        pictures += got;
        std::this_thread::sleep_until(due);
    }
    platform::Hi264DecDestroy(h264);
    return inTime && pictures == int(e.units.size());
}

bool BareTrial(const Elementary &e, int n)
{
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            std::this_thread::sleep_until(start + StartPhase(i, n));
            failed += !PlayBare(e);
        });
    for (auto &t : threads)
        t.join();
    return failed == 0;
}

// --- ports -------------------------------------------------------------------------

struct Host {
    platform::testing::ScopedVirtualWindows windows;
    platform::ddraw::VirtualDisplaySystem display{*windows};
    platform::ddraw::testing::DisplaySystemOverride displayOverride{display};
    std::vector<platform::WindowHandle> portWindows;

    // Every window at the same place, or (tiled) the windows side by side over the
    // 1920 x 1080 screen, 5 x 3 of them, port i on tile i % 15.
    explicit Host(bool tiled)
    {
        for (int i = 0; i < kMaxPorts; ++i) {
            const int32_t x = tiled ? i % 5 * 352 : 0;
            const int32_t y = tiled ? i / 5 % 3 * 288 : 0;
            portWindows.push_back(windows->CreateWindow({x, y, x + 352, y + 288}));
        }
        windows->FocusWindow(portWindows[0]);
    }
};

struct Source {
    std::string name;
    std::string recording;        // a file port plays it
    std::vector<uint8_t> bytes;   // a live port is pushed these (header, then frames)
    uint32_t headerLength = 0;
    std::vector<size_t> frameEnds; // where each frame ends in bytes
    std::vector<uint32_t> frameTs; // and its timestamp
    int pictures = 0;
};

Source LoadSource(const std::string &name, const std::string &recording, int pictures)
{
    Source s;
    s.name = name;
    s.recording = recording;
    s.pictures = pictures;
    s.bytes = ReadAll(recording);
    return s;
}

// Cuts a recording into its frames, for pushing them at their own pace.
void FindFrames(Source &s)
{
    if (s.bytes.size() < 60)
        return;
    s.headerLength = format::kStreamHeaderV1Size;
    if (s.bytes[4] == 2)
        s.headerLength = format::kStreamHeaderV2Size;
    size_t at = s.headerLength;
    while (at + format::kShortHeaderSize <= s.bytes.size()) {
        const auto h = format::ParseFrameHeader(std::span(s.bytes).subspan(at));
        if (!h)
            break;
        const size_t end = at + size_t(h->FrameSize());
        if (end > s.bytes.size())
            break;
        s.frameEnds.push_back(end);
        s.frameTs.push_back(h->timestamp);
        at = end;
    }
}

enum class Input { File, Live };

struct PortTrialOptions {
    Input input = Input::File;
    bool display = false;
};

// The worst lateness of a push behind its due time in the last live trial: a pusher that
// falls behind would make the ports look slower than they are.
double worstPushLagMs = 0;

// Pusher threads of the live trials (--pushers=N).
int pusherThreads = 8;

// Pushes each of `ports` live ports its frames when they are due, from pusherThreads threads
// (ports spread over them round robin), with the ports' start phases spread as for
// files: as a recorder's network clients push frames as they arrive. One thread for all
// ports would itself be the limit on a loaded machine: a push costs the cut, a copy into
// the queue and a wake-up of the engine thread.
void PushLive(const Source &s, int ports, Clock::time_point start)
{
    const int pushers = std::max(1, pusherThreads);
    const uint32_t ts0 = s.frameTs.empty() ? 0 : s.frameTs[0];
    std::vector<double> worst(size_t(pushers), 0.0);
    std::vector<std::thread> threads;
    for (int k = 0; k < std::min(pushers, ports); ++k)
        threads.emplace_back([&, k] {
            // (due, port, next frame), soonest first.
            struct Due {
                Clock::time_point at;
                int port;
                size_t frame;
                bool operator>(const Due &o) const { return at > o.at; }
            };
            std::vector<Due> heap;
            const auto dueOf = [&](int p, size_t f) {
                return start + StartPhase(p, ports) + std::chrono::milliseconds(s.frameTs[f] - ts0);
            };
            for (int p = k; p < ports; p += pushers)
                if (!s.frameEnds.empty())
                    heap.push_back({dueOf(p, 0), p, 0});
            std::make_heap(heap.begin(), heap.end(), std::greater<>());
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), std::greater<>());
                const Due d = heap.back();
                heap.pop_back();
                std::this_thread::sleep_until(d.at);
                worst[size_t(k)] = std::max(worst[size_t(k)], Ms(Clock::now() - d.at));
                const size_t from = d.frame == 0 ? s.headerLength : s.frameEnds[d.frame - 1];
                QELVANO_InputData(d.port, s.bytes.data() + from, uint32_t(s.frameEnds[d.frame] - from));
                if (d.frame + 1 < s.frameEnds.size()) {
                    heap.push_back({dueOf(d.port, d.frame + 1), d.port, d.frame + 1});
                    std::push_heap(heap.begin(), heap.end(), std::greater<>());
                }
            }
        });
    for (auto &t : threads)
        t.join();
    worstPushLagMs = *std::max_element(worst.begin(), worst.end());
}

bool PortTrial(Host &host, const Source &s, int n, PortTrialOptions o)
{
    for (int p = 0; p < n; ++p) {
        logs[p].pictures = 0;
        logs[p].worstLateMs = 0;
    }
    int opened = 0;
    const auto begin = Clock::now();
    for (int p = 0; p < n; ++p) {
        if (o.input == Input::File)
            std::this_thread::sleep_until(begin + StartPhase(p, n));
        const int32_t rc = o.input == Input::File
                               ? QELVANO_OpenFile(p, s.recording.c_str())
                               : QELVANO_OpenStream(p, s.bytes.data(), s.headerLength);
        if (rc != 0) {
            std::fprintf(stderr, "open of port %d failed: %d\n", p, rc);
            break;
        }
        ++opened;
        QELVANO_SetDecodeCallBack(p, &OnPicture, 0);
        QELVANO_Play(p, o.display ? QELVANO_HWND(host.portWindows[size_t(p)]) : QELVANO_HWND(0));
    }
    // A stream player holds a stream's last frame until bytes behind it show where it
    // ends: a live port plays every picture but the last.
    const int required = o.input == Input::File ? s.pictures : s.pictures - 1;
    const auto start = Clock::now();
    const auto limit = start + std::chrono::milliseconds(s.pictures * kIntervalMs + 4000);
    if (o.input == Input::Live)
        PushLive(s, opened, start);
    // Every picture, or the time limit.
    for (;;) {
        bool all = true;
        for (int p = 0; p < opened && all; ++p)
            all = logs[p].pictures.load(std::memory_order_acquire) >= required;
        if (all || Clock::now() > limit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool ok = opened == n;
    if (std::getenv("CAPACITY_VERBOSE") && o.input == Input::Live)
        std::fprintf(stderr, "    pushes up to %.1f ms behind their due time\n", worstPushLagMs);
    if (std::getenv("CAPACITY_VERBOSE"))
        for (int p = 0; p < opened; ++p)
            if (logs[p].pictures < required || logs[p].worstLateMs > kIntervalMs)
                std::fprintf(stderr, "    port %d: %d pictures, worst %.1f ms late\n", p, logs[p].pictures.load(),
                             logs[p].worstLateMs);
    for (int p = 0; p < opened; ++p) {
        if (o.input == Input::File) {
            QELVANO_Stop(p);
            QELVANO_CloseFile(p);
        } else {
            QELVANO_Stop(p);
            QELVANO_CloseStream(p);
        }
        ok = ok && logs[p].pictures >= required && logs[p].worstLateMs <= kIntervalMs;
    }
    return ok;
}

// --- the search --------------------------------------------------------------------

// The largest n in [1, 500] for which trial(n) holds: doubling from `start`, then
// bisection to within 2 %. A trial that fails is run once more, for the bare decoders
// and the ports alike: on a shared machine one burst of another process's load makes
// one picture of thousands late.
int Capacity(const std::function<bool(int)> &trial, int start, const char *what)
{
    int lo = 0, hi = kMaxPorts + 1;
    int n = std::clamp(start, 1, kMaxPorts);
    while (lo + 1 < hi) {
        const auto t0 = Clock::now();
        bool ok = trial(n);
        if (!ok) {
            std::fprintf(stderr, "  %-34s %4d: late, again\n", what, n);
            ok = trial(n);
        }
        std::fprintf(stderr, "  %-34s %4d: %s (%.1f s)\n", what, n, ok ? "in time" : "late", Ms(Clock::now() - t0) / 1e3);
        if (ok)
            lo = n;
        else
            hi = n;
        if (hi - lo <= std::max(1, lo / 50))
            break;
        n = hi > kMaxPorts ? std::min(kMaxPorts, 2 * n) : (lo + hi) / 2;
        if (n == lo || n == hi)
            break;
    }
    return lo;
}

long ResidentKb()
{
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident set growth with n ports of a recording playing (measured mid-play).
void Memory(Host &host, const Source &s, int n, bool display)
{
    const long before = ResidentKb();
    for (int p = 0; p < n; ++p) {
        QELVANO_OpenFile(p, s.recording.c_str());
        QELVANO_SetDecodeCallBack(p, &OnPicture, 0);
        QELVANO_Play(p, display ? QELVANO_HWND(host.portWindows[size_t(p)]) : QELVANO_HWND(0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(s.pictures * kIntervalMs / 2));
    const long during = ResidentKb();
    for (int p = 0; p < n; ++p) {
        QELVANO_Stop(p);
        QELVANO_CloseFile(p);
    }
    const long after = ResidentKb();
    std::printf("memory, %d ports of %s, %s: resident %ld KB before, %ld KB playing (%.0f KB per port), "
                "%ld KB after close\n",
                n, s.name.c_str(), display ? "virtual display" : "callback only", before, during,
                double(during - before) / n, after);
}

// Seek latency on one port: SetPlayedTime to the first callback picture from the new
// place (the key frame at or after the target; the D1 recording has one a second).
std::atomic<uint32_t> seekTarget{UINT32_MAX};
std::atomic<int64_t> seekArrival{0};

void OnSeekPicture(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    if (static_cast<const QELVANO_VideoFrameInfo *>(info)->timestamp == seekTarget.load()) {
        seekTarget = UINT32_MAX;
        seekArrival = Clock::now().time_since_epoch().count();
    }
}

void SeekLatency(const Source &s)
{
    QELVANO_OpenFile(0, s.recording.c_str());
    QELVANO_SetDecodeCallBack(0, &OnSeekPicture, 0);
    QELVANO_Play(0, QELVANO_HWND(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> ms;
    uint32_t random = 12345;
    for (int i = 0; i < 100; ++i) {
        random = random * 1103515245u + 12345u;
        const uint32_t target = (random >> 8) % 3000 + 1; // the key frames are at 0, 1000, 2000, 3000
        const uint32_t key = (target + 999) / 1000 * 1000;
        seekArrival = 0;
        seekTarget = key;
        const auto start = Clock::now();
        QELVANO_SetPlayedTime(0, target);
        while (seekArrival == 0 && Clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int64_t at = seekArrival;
        ms.push_back(at ? Ms(Clock::time_point(Clock::duration(at)) - start) : 5000.0);
    }
    QELVANO_Stop(0);
    QELVANO_CloseFile(0);
    std::sort(ms.begin(), ms.end());
    std::printf("seek latency, %s, 100 seeks: median %.1f ms, worst %.1f ms\n", s.name.c_str(), ms[ms.size() / 2],
                ms.back());
}

} // namespace

// Options: --only=SUBSTRING runs only the rows whose name contains it; --memory and
// --memory-display run the memory figure only (callback only, or with the display);
// --seek the seek latency only; --ports=N starts every search at N; --trial=N runs one trial of N
// bare decoders and N ports per row instead of the search (--ports-only, --bare-only: one
// side alone, for a profile of it); --pushers=N pushes the live ports from N threads (8);
// --tiled-windows puts the ports' windows side by side instead of at one place.
int main(int argc, char **argv)
{
    std::string only;
    int memoryOnly = 0; // 1 callback only, 2 virtual display
    int startAt = 0;
    int trialOnly = 0; // > 0: one trial of that many ports (and bare decoders), for profiling
    bool portsOnly = false; // the trial without its bare decoders (a profile of the ports alone)
    bool bareOnly = false;  // and without its ports
    bool tiledWindows = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--only=", 0) == 0)
            only = a.substr(7);
        else if (a == "--memory")
            memoryOnly = 1;
        else if (a == "--memory-display")
            memoryOnly = 2;
        else if (a == "--seek")
            memoryOnly = 3;
        else if (a.rfind("--ports=", 0) == 0)
            startAt = std::atoi(a.c_str() + 8);
        else if (a.rfind("--trial=", 0) == 0)
            trialOnly = std::atoi(a.c_str() + 8);
        else if (a == "--ports-only")
            portsOnly = true;
        else if (a.rfind("--pushers=", 0) == 0)
            pusherThreads = std::atoi(a.c_str() + 10);
        else if (a == "--tiled-windows")
            tiledWindows = true;
        else if (a == "--bare-only")
            bareOnly = true;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    platform::testing::AudioBackendOverride silent(platform::AudioChoice{platform::AudioBackend::none, {}});
    QELVANO_Initial(0);
    Host host(tiledWindows);

    struct Codec {
        const char *name;
        const char *es;
        uint32_t codec;
        const char *recording;
    };
    const Codec codecs[] = {
        {"D1 MPEG-4", "content/es/mpeg4_d1_4s.m4v", format::kVideoDivx, "content/mpeg4_d1_short_v1.qvr"},
        {"720p H.264", "content/es/h264_720p_4s.h264", format::kVideoH264, "bench/scale/h264_720p_short_v1.qvr"},
    };

    if (memoryOnly) {
        const Source s = LoadSource("D1 MPEG-4", codecs[0].recording, 100);
        if (memoryOnly == 3)
            SeekLatency(s);
        else
            Memory(host, s, 64, memoryOnly == 2);
        QELVANO_Free();
        return 0;
    }

    std::printf("%u cores; load average at start: ", std::thread::hardware_concurrency());
    std::fflush(stdout);
    std::system("cut -d' ' -f1-3 /proc/loadavg");
    std::printf("%-12s %-6s %-16s %8s %8s %8s\n", "codec", "input", "presentation", "ports", "bare", "ratio");
    for (const Codec &c : codecs) {
        const Elementary e = LoadElementary(c.es, c.codec);
        Source s = LoadSource(c.name, c.recording, int(e.units.size()));
        if (e.units.empty() || s.bytes.empty()) {
            std::printf("%-12s missing %s or %s (see README.md)\n", c.name, c.es, c.recording);
            continue;
        }
        FindFrames(s);
        const std::string prefix = c.name;
        // The bare decoders are measured again right before each row, from the last
        // figure on: the machine's load moves within minutes, and a ratio of figures
        // taken far apart would show it.
        int bare = 0;
        const auto bareCapacity = [&] {
            bare = Capacity([&](int n) { return BareTrial(e, n); }, startAt ? startAt : bare ? bare : 16,
                            (prefix + " bare").c_str());
            return bare;
        };
        for (Input input : {Input::File, Input::Live}) {
            for (bool display : {false, true}) {
                const std::string row = prefix + (input == Input::File ? " file" : " live") +
                                        (display ? " display" : " callback");
                if (!only.empty() && row.find(only) == std::string::npos)
                    continue;
                if (trialOnly > 0) {
                    const double c0 = CpuSeconds();
                    const long w0 = Switches();
                    const bool bareOk = !portsOnly && BareTrial(e, trialOnly);
                    const double c1 = CpuSeconds();
                    const long w1 = Switches();
                    const bool ok = !bareOnly && PortTrial(host, s, trialOnly, {input, display});
                    const double c2 = CpuSeconds();
                    const long w2 = Switches();
                    const double pictures = double(trialOnly) * double(s.pictures);
                    std::printf("%s, %d: bare %s (%.3f ms CPU, %.1f sleeps per picture), "
                                "ports %s (%.3f ms CPU, %.1f sleeps per picture)",
                                row.c_str(), trialOnly, bareOk ? "in time" : "late", (c1 - c0) / pictures * 1e3,
                                double(w1 - w0) / pictures, ok ? "in time" : "late", (c2 - c1) / pictures * 1e3,
                                double(w2 - w1) / pictures);
                    if (input == Input::Live && !bareOnly)
                        std::printf(", pushes up to %.1f ms behind", worstPushLagMs);
                    std::printf("\n");
                    continue;
                }
                const int b = bareCapacity();
                const int ports = Capacity(
                    [&](int n) { return PortTrial(host, s, n, {input, display}); },
                    startAt ? startAt : std::max(1, b * 3 / 4), row.c_str());
                std::printf("%-12s %-6s %-16s %8d %8d %7.0f%%\n", c.name, input == Input::File ? "file" : "live",
                            display ? "virtual display" : "callback only", ports, b,
                            100.0 * ports / std::max(1, b));
                std::fflush(stdout);
            }
        }
    }
    QELVANO_Free();
    return 0;
}
