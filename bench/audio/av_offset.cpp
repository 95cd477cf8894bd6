// The offset between picture and sound over minutes of a file played in real time, as a
// host plays it: a recording of ffmpeg's testsrc2 (H.264, 25 pictures per second) with
// MP2 sound (16 kHz mono, noise with a slow chirp above 1 kHz: unique in every stretch,
// also below 1 kHz, where the output is matched), made with
// ffmpeg and qelvano-mux on first use, played through the exports on the virtual display
// and the virtual sound device, whose clock runs exact or off by a set ppm (as a sound
// card's crystal is off the system clock).
//
// At every picture (its decode callback, just before it is drawn) the device's output
// position is read. Afterwards the output is matched against libmpg123's decode of the
// sound, block by block, which gives the stream time of the sound heard at each picture:
// the offset is that minus the picture's timestamp (positive: the sound is ahead). Also
// from the match: samples skipped or repeated (steps in the lag between output and
// decode beyond what resampling explains).
//
// usage: av_offset [SECONDS [PPM ...]]    (default 600 s at 0, +2000 and -2000 ppm;
//                                         the recording lasts 620 s)
//        av_offset --events [N]           (seek, pause, speed, damage: see Events; N: the
//                                         Nth alone)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound.h"
#include "platform/virtual/dsound.h"
#include "qelvano/qelvano.h"
#include "tests/audio/mpeg_stream.h"
#include "tests/audio/sound_alignment.h"
#include "tests/player/playing.h"
#include "tests/player/recording.h"

namespace {

namespace ds = qelvano::platform::dsound;
namespace test = qelvano::audio::test;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRecordingSeconds = 620;
constexpr uint32_t kRate = 16000;
constexpr int32_t kPort = 0;

struct Content {
    std::string recording;
    std::string damaged; // the same with sound frames cut out near 60 s
    std::vector<int16_t> reference;
};

bool Run(const std::string &command)
{
    if (std::system(command.c_str()) == 0)
        return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

// Made once into the temporary directory.
bool MakeContent(Content &c)
{
    const std::string dir = qelvano::testing::TempDir() + "/qelvano-bench-av3";
    std::filesystem::create_directories(dir);
    const std::string video = dir + "/video.h264", sound = dir + "/sound.mp2";
    c.recording = dir + "/h264_mp2_16k_620s.qvr";
    c.damaged = dir + "/h264_mp2_16k_620s_damaged.qvr";
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -threads 1 ";
    const std::string seconds = std::to_string(kRecordingSeconds);
    if (!std::filesystem::exists(video) &&
        !Run(ffmpeg + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + seconds +
             " -c:v libx264 -preset veryfast -g 25 -bf 0 -b:v 300k -f h264 '" + video + ".part' && mv '" +
             video + ".part' '" + video + "'"))
        return false;
    if (!std::filesystem::exists(sound) &&
        !Run(ffmpeg + "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*(1000*t+2.5*t*t))+0.4*(random(0)-0.5):s=16000:d=" +
             seconds + "' -c:a mp2 -b:a 64k -f mp2 '" + sound + ".part' && mv '" + sound + ".part' '" + sound + "'"))
        return false;
    if (!std::filesystem::exists(c.recording) &&
        !Run(std::string(QELVANO_MUX) + " -v '" + video + "' -a '" + sound + "' -o '" + c.recording + "'"))
        return false;
    // Ten sound frames from 60 s on (720 ms) made unreadable (their headers damaged),
    // the pictures among them left whole: found in the recording's frame list.
    if (!std::filesystem::exists(c.damaged)) {
        const std::string list = dir + "/frames.txt";
        if (!Run(std::string(QELVANO_MUX) + " -v '" + video + "' -a '" + sound + "' -o '" + dir +
                 "/listed.qvr' --list > '" + list + "'"))
            return false;
        std::string flips;
        std::FILE *f = std::fopen(list.c_str(), "r");
        char line[256];
        int found = 0;
        while (f && found < 10 && std::fgets(line, sizeof line, f)) {
            unsigned frame = 0, timestamp = 0, videoBytes = 0, audioBytes = 0;
            if (std::sscanf(line, "%u %*u %*s %u %u %u", &frame, &timestamp, &videoBytes, &audioBytes) == 4 &&
                audioBytes > 0 && timestamp >= 60000) {
                flips += " --flip " + std::to_string(frame) + ":0:0xFF";
                ++found;
            }
        }
        if (f)
            std::fclose(f);
        if (found < 10 ||
            !Run(std::string(QELVANO_MUX) + " -v '" + video + "' -a '" + sound + "' -o '" + c.damaged + "'" + flips))
            return false;
    }
    const test::Bytes mp2 = [&] {
        std::FILE *f = std::fopen(sound.c_str(), "rb");
        test::Bytes b;
        if (!f)
            return b;
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
        return b;
    }();
    const test::Bytes pcm = test::ReferenceDecode(mp2, kRate);
    c.reference.resize(pcm.size() / 2);
    std::memcpy(c.reference.data(), pcm.data(), c.reference.size() * 2);
    return !c.reference.empty();
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A picture as presented, with the device's output position then.
struct Presented {
    double seconds; // since the first picture
    uint32_t timestamp;
    uint64_t heard;
};

std::mutex g_lock;
std::vector<Presented> g_presented;
ds::VirtualSoundSystem *g_system = nullptr;
SteadyClock::time_point g_first;

void Callback(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const uint32_t timestamp = static_cast<const QELVANO_VideoFrameInfo *>(info)->timestamp;
    const uint64_t heard = g_system->Newest().framesOutput;
    const SteadyClock::time_point now = SteadyClock::now();
    std::lock_guard guard(g_lock);
    if (g_presented.empty())
        g_first = now;
    g_presented.push_back({std::chrono::duration<double>(now - g_first).count(), timestamp, heard});
}

struct Played {
    std::vector<Presented> presented;
    std::vector<int16_t> output;
    double cpuSeconds = 0;
    double load = 0;
};

// Plays `path` with sound for `seconds`, `during` doing what it does on the host's
// thread meanwhile (from the first picture on), at a device clock `ppm` off.
Played Play(const std::string &path, int seconds, int32_t ppm, const std::function<void()> &during = nullptr)
{
    ds::VirtualSoundConfig config;
    config.keepOutput = true;
    config.clockPpm = ppm;
    ds::VirtualSoundSystem system(config);
    g_system = &system;
    ds::testing::SoundSystemOverride use(system);
    qelvano::testing::PlayingHost host;
    {
        std::lock_guard guard(g_lock);
        g_presented.clear();
    }
    Played p;
    getloadavg(&p.load, 1);
    QELVANO_Initial(0);
    if (QELVANO_OpenFile(kPort, path.c_str()) != 0 || QELVANO_SetDecodeCallBack(kPort, Callback, 0) != 0 ||
        QELVANO_Play(kPort, host.window) != 0 || QELVANO_PlaySound(kPort) != 0) {
        std::fprintf(stderr, "%s does not play with sound\n", path.c_str());
        return p;
    }
    const double cpu0 = ProcessCpuSeconds();
    const SteadyClock::time_point start = SteadyClock::now();
    if (during) {
        qelvano::testing::WaitUntil([] {
            std::lock_guard guard(g_lock);
            return !g_presented.empty();
        });
        during();
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    p.cpuSeconds = ProcessCpuSeconds() - cpu0;
    QELVANO_Stop(kPort);
    QELVANO_CloseFile(kPort);
    QELVANO_Free();
    const std::vector<uint8_t> out = system.Output();
    p.output.resize(out.size() / 2);
    std::memcpy(p.output.data(), out.data(), p.output.size() * 2);
    std::lock_guard guard(g_lock);
    p.presented = g_presented;
    g_system = nullptr;
    return p;
}

struct Offset {
    double seconds;
    double ms; // NAN: no sound under the cursor
};

std::vector<Offset> Offsets(const Played &p, const test::Alignment &a)
{
    std::vector<Offset> offsets;
    for (const Presented &s : p.presented) {
        const std::optional<double> ref = a.RefAt(size_t(s.heard));
        offsets.push_back({s.seconds, ref ? *ref * 1000 / kRate - double(s.timestamp) : NAN});
    }
    return offsets;
}

test::Alignment Align(const Played &p, const Content &c)
{
    // The first sound heard is the stream's first: look there first.
    size_t first = 0;
    while (first < p.output.size() && p.output[first] == 0)
        ++first;
    test::AlignOptions options;
    options.lag = -double(first);
    return test::Align(p.output, c.reference, options);
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min(double(v.size() - 1), std::round(q * double(v.size() - 1))))];
}

void Report(const char *title, const Played &p, const test::Alignment &a)
{
    const std::vector<Offset> offsets = Offsets(p, a);
    std::vector<double> heard;
    double st = 0, so = 0, stt = 0, sto = 0;
    double worst = 0, worstAt = 0;
    for (const Offset &o : offsets) {
        if (std::isnan(o.ms))
            continue;
        heard.push_back(o.ms);
        st += o.seconds, so += o.ms, stt += o.seconds * o.seconds, sto += o.seconds * o.ms;
        if (std::fabs(o.ms) > std::fabs(worst))
            worst = o.ms, worstAt = o.seconds;
    }
    const double n = double(heard.size());
    const double slope = n > 1 ? (n * sto - st * so) / (n * stt - st * st) : NAN;
    const double seconds = offsets.empty() ? 0 : offsets.back().seconds;
    const auto mean = [&](double from, double to) {
        double sum = 0, count = 0;
        for (const Offset &o : offsets)
            if (!std::isnan(o.ms) && o.seconds >= from && o.seconds < to)
                sum += o.ms, ++count;
        return count ? sum / count : NAN;
    };
    size_t skipped = 0, repeated = 0;
    double skippedSamples = 0, repeatedSamples = 0;
    for (double step : a.Steps(2, 5000)) {
        if (step > 0)
            ++skipped, skippedSamples += step;
        else
            ++repeated, repeatedSamples -= step;
    }
    std::printf("%s: %zu pictures in %.0f s, %.1f %% with sound under the cursor; load %.1f, %.1f %% of a core\n",
                title, offsets.size(), seconds, offsets.empty() ? 0.0 : 100 * n / double(offsets.size()), p.load,
                seconds > 0 ? 100 * p.cpuSeconds / seconds : 0.0);
    std::printf("  offset ms: median %+.1f, 1st percentile %+.1f, 99th %+.1f, worst %+.1f at %.0f s\n",
                Percentile(heard, 0.5), Percentile(heard, 0.01), Percentile(heard, 0.99), worst, worstAt);
    std::printf("  drift %+.2f ms per minute (least squares); mean in the first minute %+.1f, in the last %+.1f\n",
                slope * 60, mean(0, 60), mean(seconds - 60, seconds + 1));
    std::printf("  skipped %zu times (%.0f samples), repeated or silence put in %zu times (%.0f samples)\n", skipped,
                skippedSamples, repeated, repeatedSamples);
    std::printf("  %8s %8s %8s %8s %8s\n", "from_s", "pictures", "min_ms", "median", "max_ms");
    const double interval = seconds > 120 ? 60 : 10;
    for (double from = 0; from < seconds; from += interval) {
        std::vector<double> v;
        size_t count = 0;
        for (const Offset &o : offsets)
            if (o.seconds >= from && o.seconds < from + interval) {
                ++count;
                if (!std::isnan(o.ms))
                    v.push_back(o.ms);
            }
        if (!v.empty())
            std::printf("  %8.0f %8zu %8.1f %8.1f %8.1f\n", from, count, *std::min_element(v.begin(), v.end()),
                        Percentile(v, 0.5), *std::max_element(v.begin(), v.end()));
    }
}

// What a host does to a playing port, and how soon sound and picture are together
// again after it: from the first picture presented after the event, how long until the
// offset stays within 40 ms for a second (no sound under the cursor counts as apart).
void Events(const Content &c, int only)
{
    struct Event {
        const char *name;
        std::string path;
        std::function<void()> act;
        double at; // seconds after the first picture
    };
    using std::chrono::milliseconds;
    const auto sleep = [](int ms) { std::this_thread::sleep_for(milliseconds(ms)); };
    const Event events[] = {
        {"seek", c.recording, [&] { sleep(10000); QELVANO_SetPlayedTime(kPort, 200000); }, 10},
        {"pause 2 s, resume", c.recording, [&] { sleep(10000); QELVANO_Pause(kPort, 1); sleep(2000); QELVANO_Pause(kPort, 0); }, 12},
        {"fast 3 s, back to normal", c.recording,
         [&] { sleep(10000); QELVANO_Fast(kPort); sleep(3000); QELVANO_Slow(kPort); }, 13},
        {"slow 3 s, back to normal", c.recording,
         [&] { sleep(10000); QELVANO_Slow(kPort); sleep(3000); QELVANO_Fast(kPort); }, 13},
        {"sound off 2 s, on", c.recording, [&] { sleep(10000); QELVANO_StopSound(kPort); sleep(2000); QELVANO_PlaySound(kPort); }, 12},
        {"damaged stretch at 60 s (720 ms of sound lost)", c.damaged, [&] { sleep(50000); }, 60},
    };
    for (const Event &e : events) {
        if (only >= 0 && &e - events != only)
            continue;
        const Played p = Play(e.path, e.at < 30 ? 30 : 75, 0, e.act);
        const test::Alignment a = Align(p, c);
        const std::vector<Offset> offsets = Offsets(p, a);
        std::vector<double> before, after;
        double together = NAN, resumed = NAN;
        // The pictures resume after the event: the first after a pause in presentation
        // or a jump in timestamps near it, else the first after it.
        for (size_t i = 1; i < offsets.size() && std::isnan(resumed); ++i) {
            const double gap = offsets[i].seconds - offsets[i - 1].seconds;
            const int32_t jump = int32_t(p.presented[i].timestamp - p.presented[i - 1].timestamp);
            if (offsets[i].seconds >= e.at - 0.2 && offsets[i].seconds < e.at + 1.5 &&
                (gap > 0.1 || jump > 200 || jump < 0))
                resumed = offsets[i].seconds;
        }
        for (size_t i = 0; i < offsets.size(); ++i) {
            const Offset &o = offsets[i];
            if (o.seconds < e.at - 0.5) {
                if (!std::isnan(o.ms))
                    before.push_back(o.ms);
                continue;
            }
            if (o.seconds < e.at)
                continue;
            if (std::isnan(resumed))
                resumed = o.seconds;
            if (o.seconds < resumed)
                continue;
            if (std::isnan(together)) {
                bool steady = true, any = false;
                for (size_t j = i; j < offsets.size() && offsets[j].seconds < o.seconds + 1; ++j) {
                    any = true;
                    steady = steady && !std::isnan(offsets[j].ms) && std::fabs(offsets[j].ms) <= 40;
                }
                if (steady && any)
                    together = o.seconds - resumed;
            }
            if (!std::isnan(o.ms) && o.seconds > e.at + 2)
                after.push_back(o.ms);
        }
        std::string first;
        for (size_t i = 0, shown = 0; i < offsets.size() && shown < 8; ++i)
            if (offsets[i].seconds >= resumed) {
                char text[16];
                std::snprintf(text, sizeof text, " %.0f", offsets[i].ms);
                first += text;
                ++shown;
            }
        std::printf("%-48s median offset before %+.1f ms, after %+.1f ms (worst %+.1f); together %.0f ms after; "
                    "the first pictures after:%s\n",
                    e.name, Percentile(before, 0.5), Percentile(after, 0.5),
                    after.empty() ? NAN : *std::max_element(after.begin(), after.end(), [](double x, double y) {
                        return std::fabs(x) < std::fabs(y);
                    }),
                    together * 1000, first.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    Content content;
    if (!MakeContent(content))
        return 1;
    if (argc > 1 && std::string(argv[1]) == "--events") {
        Events(content, argc > 2 ? std::atoi(argv[2]) : -1);
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    if (seconds <= 0 || seconds > kRecordingSeconds - 10) {
        std::fprintf(stderr, "usage: av_offset [SECONDS (1 to %d) [PPM ...]] | --events\n", kRecordingSeconds - 10);
        return 2;
    }
    std::vector<int32_t> ppms;
    for (int i = 2; i < argc; ++i)
        ppms.push_back(std::atoi(argv[i]));
    if (ppms.empty())
        ppms = {0, 2000, -2000};
    for (const int32_t ppm : ppms) {
        const Played p = Play(content.recording, seconds, ppm);
        const test::Alignment a = Align(p, content);
        char title[64];
        std::snprintf(title, sizeof title, "device clock %+d ppm", ppm);
        Report(title, p, a);
        std::fflush(stdout);
    }
    return 0;
}
