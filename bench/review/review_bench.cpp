// Review through the exports, on recordings made with ffmpeg's test sources (GOP of 50):
//   step  backward step latency, call to the picture's callback: median and worst of 200
//         steps back from 11.96 s through several groups, beside forward play's decode of
//         one group (unpaced, from its key frame);
//   play  backward play at normal speed on one core: pictures shown and late;
//   seek  exact seeks to random times, call to the picture's callback, against the same
//         seek done as a key-frame seek decoded forward unpaced to the target picture;
//   scan  the key-frame scan of a one-hour D1 recording at 256x on one core: wall time
//         to the end, CPU of all threads, and bytes read against the file's size;
//   thumbs 100 thumbnails of the one-hour recording, its pages dropped from the page
//         cache first (cold): wall time, CPU and bytes read.
// Each figure is the median and spread of its runs; CPU is the process's (every thread).
//
//   build/bench/review/review_bench [step] [play] [seek] [scan] [thumbs]
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/review/review_content.h"
#include "bench/support/paired.h"
#include "qelvano/qelvano.h"

namespace {

using Clock = std::chrono::steady_clock;
using qelvano::bench::ReviewContent;

constexpr int32_t kPort = 7;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Every picture the port's callback is given: its time and arrival.
class Pictures {
public:
    struct Seen {
        uint32_t timestamp;
        Clock::time_point at;
    };
    static void Callback(int32_t, int32_t kind, void *info, int32_t)
    {
        Pictures *self = instance.load();
        if (kind != QELVANO_FRAME_VIDEO || !self)
            return;
        const Seen s{static_cast<QELVANO_VideoFrameInfo *>(info)->timestamp, Clock::now()};
        {
            std::lock_guard guard(self->lock_);
            self->seen_.push_back(s);
        }
        self->changed_.notify_all();
    }
    size_t Count()
    {
        std::lock_guard guard(lock_);
        return seen_.size();
    }
    // Waits for the picture after `count` pictures; false after `ms`.
    bool Wait(size_t count, int ms = 20000)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return seen_.size() > count; });
    }
    // Waits for a picture of `timestamp` after `count` pictures.
    bool WaitFor(size_t count, uint32_t timestamp, int ms = 20000)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            for (size_t i = count; i < seen_.size(); ++i)
                if (seen_[i].timestamp == timestamp)
                    return true;
            return false;
        });
    }
    std::vector<Seen> Since(size_t count)
    {
        std::lock_guard guard(lock_);
        return {seen_.begin() + ptrdiff_t(std::min(count, seen_.size())), seen_.end()};
    }
    static inline std::atomic<Pictures *> instance{nullptr};

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

struct Stats {
    double median, low, high, worst;
};

Stats StatsOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    const qelvano::bench::Spread s = qelvano::bench::SpreadOf(v);
    return {s.median, s.low, s.high, *std::max_element(v.begin(), v.end())};
}

void PrintStats(const char *what, const Stats &s)
{
    std::printf("  %-34s median %7.2f ms [%.2f %.2f]  worst %7.2f ms\n", what, s.median, s.low, s.high, s.worst);
}

// The port open and playing (callback only, no window), paused at its first picture.
bool OpenPaused(Pictures &pictures, const std::string &path, int32_t depth = 10)
{
    if (QELVANO_OpenFile(kPort, path.c_str()) != 0)
        return false;
    Pictures::instance = &pictures;
    QELVANO_SetParameter(kPort, 0, depth, 0);
    QELVANO_SetDecodeCallBack(kPort, &Pictures::Callback, 1);
    const size_t before = pictures.Count();
    if (QELVANO_Play(kPort, 0) != 0 || !pictures.Wait(before))
        return false;
    QELVANO_Pause(kPort, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

void Close()
{
    QELVANO_CloseFile(kPort);
}

// The bytes the process has read from files so far (read and pread calls).
uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

bool OneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            return sched_setaffinity(0, sizeof set, &set) == 0;
        }
    return false;
}

// One group of pictures decoded by forward play without a pre-buffer (no pacing), from
// Play at the start to its 50th picture: the decode that a step into a new group costs.
std::vector<double> GopDecodes(const std::string &path, int runs)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        Pictures pictures;
        if (QELVANO_OpenFile(kPort, path.c_str()) != 0)
            break;
        Pictures::instance = &pictures;
        QELVANO_SetParameter(kPort, 0, 0, 0);
        QELVANO_SetDecodeCallBack(kPort, &Pictures::Callback, 1);
        const auto start = Clock::now();
        QELVANO_Play(kPort, 0);
        if (pictures.Wait(49))
            ms.push_back(Ms(pictures.Since(49)[0].at - start));
        Close();
        Pictures::instance = nullptr;
    }
    return ms;
}

// Paused at the recording's last picture (11.96 s), reached by an exact seek.
bool PausedAtTheEnd(Pictures &pictures, const std::string &path)
{
    if (!OpenPaused(pictures, path))
        return false;
    const size_t count = pictures.Count();
    QELVANO_SetPlayedTimeExact(kPort, 11960);
    const bool there = pictures.WaitFor(count, 11960);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return there;
}

void StepBench(const ReviewContent &c)
{
    Pictures pictures;
    if (!PausedAtTheEnd(pictures, c.path))
        return;
    size_t count = 0;
    std::vector<double> all, intoGroup, inGroup, cpu;
    for (int i = 0; i < 200; ++i) {
        count = pictures.Count();
        const double cpu0 = qelvano::bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        QELVANO_OneByOneBack(kPort);
        if (!pictures.Wait(count))
            break;
        const Pictures::Seen s = pictures.Since(count)[0];
        const double ms = Ms(s.at - start);
        cpu.push_back((qelvano::bench::ProcessCpuSeconds() - cpu0) * 1000);
        all.push_back(ms);
        // The last picture of a group: the step that decodes the group before.
        (s.timestamp % 2000 == 1960 ? intoGroup : inGroup).push_back(ms);
    }
    Close();
    Pictures::instance = nullptr;
    std::printf("%s (%dx%d), %zu steps back from 11.96 s:\n", c.name.c_str(), c.width, c.height, all.size());
    PrintStats("every step", StatsOf(all));
    PrintStats("steps within a group", StatsOf(inGroup));
    PrintStats("steps into a new group", StatsOf(intoGroup));
    PrintStats("CPU per step, all threads", StatsOf(cpu));
    PrintStats("forward decode of a group (50)", StatsOf(GopDecodes(c.path, 9)));
}

void PlayBench(const ReviewContent &c)
{
    Pictures pictures;
    if (!PausedAtTheEnd(pictures, c.path))
        return;
    const size_t count = pictures.Count();
    const double cpu0 = qelvano::bench::ProcessCpuSeconds();
    QELVANO_PlayBackward(kPort);
    pictures.WaitFor(count, 0, 30000);
    const double cpu = qelvano::bench::ProcessCpuSeconds() - cpu0;
    const std::vector<Pictures::Seen> seen = pictures.Since(count);
    Close();
    Pictures::instance = nullptr;
    if (seen.empty())
        return;
    // Late: after its time on the clock that the first picture anchors.
    std::vector<double> late;
    int lateCount = 0;
    for (const Pictures::Seen &s : seen) {
        const double due = double(seen[0].timestamp - s.timestamp);
        const double d = Ms(s.at - seen[0].at) - due;
        late.push_back(std::max(0.0, d));
        lateCount += d > 40 ? 1 : 0;
    }
    const double wall = Ms(seen.back().at - seen[0].at) / 1000;
    std::printf("%s (%dx%d), backward play at normal speed from 11.92 s to 0, one core:\n",
                c.name.c_str(), c.width, c.height);
    std::printf("  pictures shown %zu of 299, missed %zu, late by more than 40 ms %d\n", seen.size(),
                299 - std::min<size_t>(299, seen.size()), lateCount);
    std::printf("  wall %.2f s for 11.92 s of pictures, CPU %.2f s (%.0f %% of one core)\n", wall, cpu,
                100 * cpu / std::max(wall, 1e-9));
    PrintStats("lateness", StatsOf(late));
}

void SeekBench(const ReviewContent &c)
{
    std::mt19937 random(7);
    std::vector<uint32_t> targets;
    for (int i = 0; i < 100; ++i)
        targets.push_back(random() % 11961);
    // The picture an exact seek shows: the last at or before the target (40 ms apart).
    auto pictureOf = [](uint32_t ms) { return ms / 40 * 40; };
    std::vector<double> exact, keyFrame;
    {
        Pictures pictures;
        if (!OpenPaused(pictures, c.path))
            return;
        for (const uint32_t t : targets) {
            const size_t count = pictures.Count();
            const auto start = Clock::now();
            QELVANO_SetPlayedTimeExact(kPort, t);
            if (pictures.WaitFor(count, pictureOf(t)))
                exact.push_back(Ms(pictures.Since(count).back().at - start));
        }
        Close();
        Pictures::instance = nullptr;
    }
    {
        // Forward play unpaced, seeking to the key frame before the target and decoding
        // on to the target's picture. Play goes on after an end.
        Pictures pictures;
        if (QELVANO_OpenFile(kPort, c.path.c_str()) != 0)
            return;
        Pictures::instance = &pictures;
        QELVANO_SetParameter(kPort, 0, 0, 0);
        QELVANO_SetDecodeCallBack(kPort, &Pictures::Callback, 1);
        for (const uint32_t t : targets) {
            const size_t count = pictures.Count();
            const auto start = Clock::now();
            QELVANO_SetPlayedTime(kPort, t / 2000 * 2000);
            QELVANO_Play(kPort, 0);
            if (pictures.WaitFor(count, pictureOf(t)))
                keyFrame.push_back(Ms(Clock::now() - start));
        }
        Close();
        Pictures::instance = nullptr;
    }
    std::printf("%s (%dx%d), %zu exact seeks to random times:\n", c.name.c_str(), c.width, c.height, exact.size());
    PrintStats("SetPlayedTimeExact", StatsOf(exact));
    PrintStats("key-frame seek + unpaced decode", StatsOf(keyFrame));
}

void ScanBench()
{
    const ReviewContent c = qelvano::bench::HourRecording();
    if (c.path.empty())
        return;
    std::vector<double> wall, cpu, read;
    const double size = double(std::filesystem::file_size(c.path));
    for (int r = 0; r < 3; ++r) {
        Pictures pictures;
        if (!OpenPaused(pictures, c.path))
            return;
        const size_t count = pictures.Count();
        const uint64_t read0 = BytesRead();
        const double cpu0 = qelvano::bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        QELVANO_KeyFrameScan(kPort, 256);
        const bool ended = pictures.WaitFor(count, 3599000, 120000);
        wall.push_back(Ms(Clock::now() - start) / 1000);
        cpu.push_back(qelvano::bench::ProcessCpuSeconds() - cpu0);
        read.push_back(double(BytesRead() - read0));
        const size_t shown = pictures.Since(count).size();
        Close();
        Pictures::instance = nullptr;
        if (!ended) {
            std::printf("  run %d: the scan did not reach the last key frame (%zu pictures)\n", r, shown);
            return;
        }
        std::printf("  run %d: %zu key frames, %.2f s\n", r, shown, wall.back());
    }
    const qelvano::bench::Spread w = qelvano::bench::SpreadOf(wall), u = qelvano::bench::SpreadOf(cpu),
                                 b = qelvano::bench::SpreadOf(read);
    std::printf("%s, key-frame scan at 256x to the end, one core (ideal 3599/256 = 14.06 s):\n", c.name.c_str());
    std::printf("  wall %.2f s [%.2f %.2f], CPU of all threads %.2f s [%.2f %.2f]\n", w.median, w.low, w.high,
                u.median, u.low, u.high);
    std::printf("  read %.1f MB of the file's %.1f MB (%.1f %%)\n", b.median / 1e6, size / 1e6,
                100 * b.median / size);
}

void NoPicture(int32_t, int32_t, void *, int32_t) {}

// Drops the file's pages from the page cache (clean pages go without privileges).
bool DropCached(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    return dropped;
}

void ThumbnailBench()
{
    const ReviewContent c = qelvano::bench::HourRecording();
    if (c.path.empty())
        return;
    std::vector<double> wall, cpu, read;
    for (int r = 0; r < 5; ++r) {
        if (QELVANO_OpenFile(kPort, c.path.c_str()) != 0)
            return;
        DropCached(c.path);
        const uint64_t read0 = BytesRead();
        const double cpu0 = qelvano::bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        const int32_t result = QELVANO_GetThumbnails(kPort, 100, &NoPicture, 0);
        wall.push_back(Ms(Clock::now() - start));
        cpu.push_back((qelvano::bench::ProcessCpuSeconds() - cpu0) * 1000);
        read.push_back(double(BytesRead() - read0) / 1e6);
        Close();
        if (result != 0) {
            std::printf("  thumbnails failed: %d\n", result);
            return;
        }
    }
    std::printf("%s, 100 thumbnails from a freshly opened port, pages dropped from the cache:\n", c.name.c_str());
    PrintStats("wall", StatsOf(wall));
    PrintStats("CPU of all threads", StatsOf(cpu));
    const qelvano::bench::Spread b = qelvano::bench::SpreadOf(read);
    std::printf("  read %.1f MB [%.1f %.1f] of the file's %.1f MB\n", b.median, b.low, b.high,
                double(std::filesystem::file_size(c.path)) / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> sections(argv + 1, argv + argc);
    if (sections.empty())
        sections = {"step", "play", "seek", "scan", "thumbs"};
    auto wants = [&](const char *s) { return std::find(sections.begin(), sections.end(), s) != sections.end(); };
    QELVANO_Initial(0);
    std::vector<ReviewContent> content;
    for (const char *name : {"d1_mpeg4", "720p_h264", "1080p_h264"})
        if (ReviewContent c = qelvano::bench::GopRecording(name); !c.path.empty())
            content.push_back(c);
    if (wants("step"))
        for (const ReviewContent &c : content)
            StepBench(c);
    if (wants("seek"))
        for (const ReviewContent &c : content)
            SeekBench(c);
    if ((wants("play") || wants("scan")) && !OneCore())
        std::printf("(could not pin to one core)\n");
    if (wants("play"))
        for (const ReviewContent &c : content)
            if (c.height <= 720)
                PlayBench(c);
    if (wants("scan"))
        ScanBench();
    if (wants("thumbs"))
        ThumbnailBench();
    QELVANO_Free();
    return 0;
}
