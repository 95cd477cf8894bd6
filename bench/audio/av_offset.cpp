// The offset between picture and sound over minutes of a file played in real time: a
// recording of ffmpeg's testsrc2 (H.264, 25 pictures per second) with a sine tone (MP2,
// 16 kHz mono), made with ffmpeg and qelvano-mux on first use, played by a file player
// on the virtual display and the virtual sound device. Whenever a picture is presented
// (its decode callback), the sound device's play cursor is read and turned into the
// timestamp of the sound under it; the offset is that sound timestamp minus the
// picture's (positive: the sound is ahead). Prints the offset at the start, its drift per
// minute (least squares over the run), the worst, the share of pictures during which
// the cursor played no written sound, and a line per interval.
//
// usage: av_offset [SECONDS [PPM]]   (default 240 s; the recording lasts 300 s)
// PPM makes the sound device's clock run that many parts per million fast (negative:
// slow) against the presentation clock, as a sound card's crystal does; by default both
// follow the one millisecond clock, so only the player's own offset shows.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dsound.h"
#include "platform/virtual/dsound.h"
#include "qelvano/qelvano.h"
#include "tests/player/playing.h"
#include "tests/player/recording.h"

namespace {

namespace ds = qelvano::platform::dsound;
using SteadyClock = std::chrono::steady_clock;
using ds::Result;

constexpr int kRecordingSeconds = 300;
constexpr double kUnwritten = -1;

std::string Recording()
{
    const std::string dir = qelvano::testing::TempDir() + "/qelvano-bench-av";
    const std::string recording = dir + "/h264_mp2_16k_300s.qvr";
    if (std::filesystem::exists(recording))
        return recording;
    std::filesystem::create_directories(dir);
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -threads 1 ";
    const std::string seconds = std::to_string(kRecordingSeconds);
    const std::string commands[] = {
        ffmpeg + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + seconds +
            " -c:v libx264 -preset veryfast -g 25 -bf 0 -b:v 400k -f h264 '" + dir + "/video.h264'",
        ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=" + seconds +
            " -c:a mp2 -b:a 32k -f mp2 '" + dir + "/mono.mp2'",
        std::string(QELVANO_MUX) + " -v '" + dir + "/video.h264' -a '" + dir + "/mono.mp2' -o '" +
            recording + ".part'",
    };
    for (const std::string &command : commands) {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make the recording: %s\n", command.c_str());
            return {};
        }
    }
    std::filesystem::rename(recording + ".part", recording);
    return recording;
}

// The timestamp of the sound frame whose PCM the audio worker writes next: set by the
// decode callback, which runs on the worker just before the frame's write.
thread_local double t_pendingTimestamp = kUnwritten;

// A secondary buffer of the virtual device that also remembers, for every sample frame
// it holds, the sound timestamp written there (kUnwritten where silence or nothing the
// player decoded was written).
class TracedBuffer final : public ds::SoundBuffer {
public:
    TracedBuffer(std::shared_ptr<ds::SoundBuffer> inner, const ds::WaveFormat &format, uint32_t bytes)
        : inner_(std::move(inner)), format_(format), timestamps_(bytes / format.blockAlign, kUnwritten)
    {
    }

    Result SetFormat(const ds::WaveFormat &f) override { return inner_->SetFormat(f); }
    Result Lock(uint32_t offset, uint32_t bytes, void **part1, uint32_t *bytes1, void **part2,
                uint32_t *bytes2, uint32_t flags) override
    {
        const Result r = inner_->Lock(offset, bytes, part1, bytes1, part2, bytes2, flags);
        lockOffset_ = flags & ds::kLockEntireBuffer ? 0 : offset;
        return r;
    }
    Result Unlock(void *part1, uint32_t bytes1, void *part2, uint32_t bytes2) override
    {
        const Result r = inner_->Unlock(part1, bytes1, part2, bytes2);
        if (r == ds::kOk) {
            const double first = t_pendingTimestamp;
            t_pendingTimestamp = kUnwritten;
            std::lock_guard guard(lock_);
            Mark(lockOffset_, bytes1, first);
            if (bytes2)
                Mark(0, bytes2, first == kUnwritten ? kUnwritten : first + Ms(bytes1));
        }
        return r;
    }
    Result Play(uint32_t reserved, uint32_t priority, uint32_t flags) override
    {
        return inner_->Play(reserved, priority, flags);
    }
    Result Stop() override { return inner_->Stop(); }
    Result GetCurrentPosition(uint32_t *play, uint32_t *write) override
    {
        return inner_->GetCurrentPosition(play, write);
    }
    Result SetCurrentPosition(uint32_t position) override { return inner_->SetCurrentPosition(position); }
    Result SetVolume(int32_t volume) override { return inner_->SetVolume(volume); }
    Result GetVolume(int32_t *volume) override { return inner_->GetVolume(volume); }
    Result GetStatus(uint32_t *status) override { return inner_->GetStatus(status); }

    // The sound timestamp under the play cursor now, or kUnwritten; false when the
    // buffer does not play.
    bool Heard(double &timestamp)
    {
        uint32_t status = 0, cursor = 0;
        if (inner_->GetStatus(&status) != ds::kOk || !(status & ds::kStatusPlaying) ||
            inner_->GetCurrentPosition(&cursor, nullptr) != ds::kOk)
            return false;
        std::lock_guard guard(lock_);
        timestamp = timestamps_[cursor / format_.blockAlign % timestamps_.size()];
        return true;
    }

private:
    double Ms(uint32_t bytes) const { return 1000.0 * bytes / format_.averageBytesPerSecond; }

    void Mark(uint32_t offset, uint32_t bytes, double timestamp)
    {
        const uint32_t frame0 = offset / format_.blockAlign, frames = bytes / format_.blockAlign;
        for (uint32_t i = 0; i < frames && frame0 + i < timestamps_.size(); ++i)
            timestamps_[frame0 + i] =
                timestamp == kUnwritten ? kUnwritten : timestamp + 1000.0 * i / format_.samplesPerSecond;
    }

    const std::shared_ptr<ds::SoundBuffer> inner_;
    const ds::WaveFormat format_;
    uint32_t lockOffset_ = 0; // only the one locking thread writes it, between Lock and Unlock
    std::mutex lock_;
    std::vector<double> timestamps_;
};

class TracedSounds final : public ds::SoundSystem {
public:
    explicit TracedSounds(double ppm) : virtual_(Config(ppm)) {}

    Result Create(std::shared_ptr<ds::SoundDevice> &device) override
    {
        std::shared_ptr<ds::SoundDevice> inner;
        const Result r = virtual_.Create(inner);
        if (r == ds::kOk)
            device = std::make_shared<Device>(*this, std::move(inner));
        return r;
    }

    std::shared_ptr<TracedBuffer> Newest()
    {
        std::lock_guard guard(lock_);
        return newest_.lock();
    }

private:
    class Device final : public ds::SoundDevice {
    public:
        Device(TracedSounds &system, std::shared_ptr<ds::SoundDevice> inner)
            : system_(system), inner_(std::move(inner))
        {
        }
        Result SetCooperativeLevel(qelvano::platform::WindowHandle window, uint32_t level) override
        {
            return inner_->SetCooperativeLevel(window, level);
        }
        Result CreateSoundBuffer(const ds::BufferDesc &desc, std::shared_ptr<ds::SoundBuffer> &buffer) override
        {
            std::shared_ptr<ds::SoundBuffer> inner;
            const Result r = inner_->CreateSoundBuffer(desc, inner);
            if (r != ds::kOk || (desc.flags & ds::kBufferPrimary)) {
                buffer = std::move(inner);
                return r;
            }
            auto traced = std::make_shared<TracedBuffer>(std::move(inner), *desc.format, desc.bufferBytes);
            {
                std::lock_guard guard(system_.lock_);
                system_.newest_ = traced;
            }
            buffer = std::move(traced);
            return r;
        }

    private:
        TracedSounds &system_;
        std::shared_ptr<ds::SoundDevice> inner_;
    };

    static ds::VirtualSoundConfig Config(double ppm)
    {
        ds::VirtualSoundConfig config;
        if (ppm != 0) {
            const uint32_t start = qelvano::platform::Milliseconds();
            config.clock = [start, ppm] {
                const uint32_t passed = qelvano::platform::Milliseconds() - start;
                return start + uint32_t(std::llround(double(passed) * (1 + ppm / 1e6)));
            };
        }
        return config;
    }

    ds::VirtualSoundSystem virtual_;
    std::mutex lock_;
    std::weak_ptr<TracedBuffer> newest_;
};

TracedSounds *g_sounds = nullptr;

struct Sample {
    double seconds; // since the first picture
    double pictureMs;
    double offsetMs; // NAN: the cursor played nothing written
};

std::mutex g_lock;
std::vector<Sample> g_samples;
SteadyClock::time_point g_first;
std::atomic<bool> g_started{false};

void Callback(int32_t, int32_t kind, void *info, int32_t)
{
    if (kind == QELVANO_FRAME_AUDIO) {
        t_pendingTimestamp = static_cast<const QELVANO_AudioFrameInfo *>(info)->timestamp;
        return;
    }
    const uint32_t picture = static_cast<const QELVANO_VideoFrameInfo *>(info)->timestamp;
    const SteadyClock::time_point now = SteadyClock::now();
    double heard = kUnwritten;
    const std::shared_ptr<TracedBuffer> buffer = g_sounds->Newest();
    const bool playing = buffer && buffer->Heard(heard);
    std::lock_guard guard(g_lock);
    if (!g_started.exchange(true))
        g_first = now;
    const double seconds = std::chrono::duration<double>(now - g_first).count();
    g_samples.push_back({seconds, double(picture),
                         playing && heard != kUnwritten ? heard - double(picture) : NAN});
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Report(const std::vector<Sample> &samples, double seconds)
{
    std::vector<const Sample *> heard;
    for (const Sample &s : samples)
        if (!std::isnan(s.offsetMs))
            heard.push_back(&s);
    std::printf("pictures %zu, with sound under the cursor %zu (%.1f %%)\n", samples.size(),
                heard.size(), samples.empty() ? 0.0 : 100.0 * double(heard.size()) / double(samples.size()));
    if (heard.size() < 2)
        return;
    // Least squares of offset over time.
    double st = 0, so = 0, stt = 0, sto = 0;
    for (const Sample *s : heard) {
        st += s->seconds;
        so += s->offsetMs;
        stt += s->seconds * s->seconds;
        sto += s->seconds * s->offsetMs;
    }
    const double n = double(heard.size());
    const double slope = (n * sto - st * so) / (n * stt - st * st); // ms per second
    const Sample *worst = *std::max_element(heard.begin(), heard.end(), [](const Sample *a, const Sample *b) {
        return std::fabs(a->offsetMs) < std::fabs(b->offsetMs);
    });
    double startSum = 0;
    int startCount = 0;
    for (const Sample *s : heard)
        if (s->seconds < heard.front()->seconds + 10)
            startSum += s->offsetMs, ++startCount;
    std::printf("offset at the start (first 10 s with sound): %+.1f ms\n", startSum / startCount);
    std::printf("drift: %+.2f ms per minute (least squares over %.0f s)\n", slope * 60, seconds);
    std::printf("worst: %+.1f ms at %.1f s (picture %.0f ms)\n", worst->offsetMs, worst->seconds,
                worst->pictureMs);
    const double kInterval = seconds > 120 ? 30 : 5;
    std::printf("%8s %8s %8s %8s %8s %8s\n", "from_s", "pictures", "silent", "min_ms", "mean_ms", "max_ms");
    for (double from = 0; from < seconds; from += kInterval) {
        int count = 0, silent = 0;
        double lo = INFINITY, hi = -INFINITY, sum = 0;
        for (const Sample &s : samples) {
            if (s.seconds < from || s.seconds >= from + kInterval)
                continue;
            ++count;
            if (std::isnan(s.offsetMs)) {
                ++silent;
                continue;
            }
            lo = std::min(lo, s.offsetMs);
            hi = std::max(hi, s.offsetMs);
            sum += s.offsetMs;
        }
        if (count)
            std::printf("%8.0f %8d %8d %8.1f %8.1f %8.1f\n", from, count, silent, lo,
                        count > silent ? sum / (count - silent) : NAN, hi);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 240;
    const double ppm = argc > 2 ? std::atof(argv[2]) : 0;
    if (seconds <= 0 || seconds > kRecordingSeconds) {
        std::fprintf(stderr, "usage: av_offset [SECONDS (1 to %d) [PPM]]\n", kRecordingSeconds);
        return 2;
    }
    const std::string path = Recording();
    if (path.empty())
        return 1;
    TracedSounds sounds(ppm);
    g_sounds = &sounds;
    ds::testing::SoundSystemOverride useSounds(sounds);
    qelvano::testing::PlayingHost host;

    QELVANO_Initial(0);
    constexpr int32_t kPort = 0;
    if (QELVANO_OpenFile(kPort, path.c_str()) != 0 || QELVANO_SetDecodeCallBack(kPort, Callback, 0) != 0 ||
        QELVANO_Play(kPort, host.window) != 0 || QELVANO_PlaySound(kPort) != 0) {
        std::fprintf(stderr, "the file does not play with sound\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ProcessCpuSeconds() - cpu0;
    QELVANO_Stop(kPort);
    QELVANO_CloseFile(kPort);
    QELVANO_Free();

    std::vector<Sample> samples;
    {
        std::lock_guard guard(g_lock);
        samples = g_samples;
    }
    std::printf("played %d s of %s in real time, sound clock %+g ppm (load average %.1f at the start; "
                "%.1f %% of a core)\n",
                seconds, path.c_str(), ppm, load[0], 100 * cpu / seconds);
    Report(samples, seconds);
    return 0;
}
