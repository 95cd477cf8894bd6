// What the sound path costs over its decoder, through the exports: the CPU of every
// thread of the process while a recording's MP2 sound plays on a file port (a decode
// callback that keeps the PCM, the virtual sound device on the real clock, sound on),
// against libmpg123 decoding the same frames on a thread of its own.
//
// Sound reaches the player only with pictures (each sound frame rides with a picture),
// so the recording has pictures too: 64x48 MPEG-4 at 25 a second, about as cheap as a
// picture gets. The sound path is then the recording with sound less the same pictures
// without it, both played through the exports in the same round:
//
//   path = CPU(pictures + sound) - CPU(pictures alone)      over      CPU(bare libmpg123)
//
// Paced: the file at normal speed (pre-buffer depth 10), the bare decoder woken at each
// frame's time on the stream's clock; unpaced: pre-buffer depth 0 (as fast as it goes),
// the bare decoder in a loop. The three sides alternate in one process, their order
// turning round every round; medians and quartiles of the rounds. Every round checks that
// the PCM the callback got is libmpg123's, byte for byte; one more play of each stream at
// normal speed (untimed, the device's output kept) that the device played it whole.
//
// Sound: 16 kHz mono at 64 kbit/s and 32 kHz stereo at 192 kbit/s (the most the MPEG
// sound of these recordings carries): noise and a chirp, no stretch of it like another.
//
//   build/bench/audio/sound_path_bench [ROUNDS [SECONDS]]     (default 7 rounds of 8 s)
//   build/bench/audio/sound_path_bench --profile[-pictures] paced|unpaced [ROUNDS [SECONDS]]
//                       (only the recordings with sound, or the pictures alone, through the
//                       exports: for perf or strace)
//
// The content is made once with ffmpeg and qelvano-mux into the temporary directory.
#include <mpg123.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound.h"
#include "platform/virtual/dsound.h"
#include "qelvano/qelvano.h"
#include "bench/audio/bare_mpg123.h"
#include "bench/support/paired.h"
#include "tools/elementary/elementary.h"

namespace {

namespace ds = qelvano::platform::dsound;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr int32_t kPort = 3;


// Context switches of every thread of the process so far.
double Switches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw + u.ru_nivcsw);
}

bool Run(const std::string &command)
{
    if (std::system(command.c_str()) == 0)
        return true;
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sound {
    std::string name;
    int rate = 0, channels = 0;
    std::string recording;         // pictures and this sound
    Bytes bytes;                   // the MP2 stream
    std::vector<qelvano::elementary::Unit> frames;
    double frameMs = 0;            // the length of one frame
};

struct Content {
    std::string pictures; // the recording without sound
    size_t pictureCount = 0;
    std::vector<Sound> sounds;
};

// Made once into the temporary directory: the pictures, each sound, the recordings.
bool MakeContent(int seconds, Content &c)
{
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("qelvano-bench-soundpath-" + std::to_string(seconds))).string();
    std::filesystem::create_directories(dir);
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -threads 1 ";
    const std::string d = std::to_string(seconds);
    const auto made = [](const std::string &path, const std::string &command) {
        return std::filesystem::exists(path) ||
               Run(command + " && mv '" + path + ".part' '" + path + "'");
    };
    const std::string video = dir + "/pictures.m4v";
    if (!made(video, ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=25:duration=" + d +
                         " -c:v mpeg4 -g 25 -bf 0 -f m4v '" + video + ".part'"))
        return false;
    c.pictures = dir + "/pictures.qvr";
    if (!made(c.pictures, std::string(QELVANO_MUX) + " -v '" + video + "' -o '" + c.pictures + ".part'"))
        return false;
    c.pictureCount = qelvano::elementary::SplitMpeg4Video(ReadFile(video)).pictures.size();
    struct Kind {
        const char *name;
        int rate, channels;
        const char *bitRate;
    };
    for (const Kind k : {Kind{"16 kHz mono", 16000, 1, "64k"}, Kind{"32 kHz stereo", 32000, 2, "192k"}}) {
        Sound s;
        s.name = k.name;
        s.rate = k.rate;
        s.channels = k.channels;
        const std::string stem = dir + "/sound_" + std::to_string(k.rate) + "_" + std::to_string(k.channels);
        // Noise under a chirp, a different phase in each channel: never the same twice.
        const std::string expr = k.channels == 1
                                     ? "0.3*sin(2*PI*(300*t+40*t*t))+0.2*(random(0)-0.5)"
                                     : "0.3*sin(2*PI*(300*t+40*t*t))+0.2*(random(0)-0.5)|"
                                       "0.3*cos(2*PI*(500*t+25*t*t))+0.2*(random(1)-0.5)";
        const std::string mp2 = stem + ".mp2";
        if (!made(mp2, ffmpeg + "-f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(k.rate) + ":d=" + d +
                           "' -c:a mp2 -b:a " + k.bitRate + " -f mp2 '" + mp2 + ".part'"))
            return false;
        s.recording = stem + ".qvr";
        if (!made(s.recording, std::string(QELVANO_MUX) + " -v '" + video + "' -a '" + mp2 + "' -o '" +
                                   s.recording + ".part'"))
            return false;
        s.bytes = ReadFile(mp2);
        const qelvano::elementary::AudioStream split = qelvano::elementary::SplitMpegAudio(s.bytes);
        if (split.frames.empty())
            return false;
        s.frames = split.frames;
        s.frameMs = 1000.0 * split.format.samples / split.format.sampleRate;
        c.sounds.push_back(std::move(s));
    }
    return c.pictureCount > 0;
}

// libmpg123 alone, fed the stream frame by frame as the player's decoder is (feed mode,
// no read-ahead, no gapless trimming); paced, each frame decoded at its time on the
// stream's clock by a thread that sleeps in between.
Bytes Bare(const Sound &s, bool paced)
{
    Bytes pcm;
    std::thread([&] {
        mpg123_handle *mh = qelvano::bench::OpenBareMpg123(s.rate);
        pcm.reserve(s.frames.size() * 4608);
        unsigned char out[4608];
        const SteadyClock::time_point start = SteadyClock::now();
        for (size_t i = 0; i < s.frames.size(); ++i) {
            if (paced)
                std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(s.frameMs * 1000 * double(i))));
            const unsigned char *in = s.bytes.data() + s.frames[i].offset;
            size_t inSize = s.frames[i].size;
            for (;;) {
                size_t done = 0;
                const int ret = mpg123_decode(mh, in, inSize, out, sizeof out, &done);
                in = nullptr;
                inSize = 0;
                pcm.insert(pcm.end(), out, out + done);
                if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT)
                    break;
            }
        }
        mpg123_delete(mh);
    }).join();
    return pcm;
}

// What the port's callback saw.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    size_t pictures = 0;
    size_t soundFrames = 0;
    size_t wantedPictures = 0, wantedSoundFrames = 0;
    Bytes pcm;

    bool Done() const { return pictures >= wantedPictures && soundFrames >= wantedSoundFrames; }
} g_seen;

// Keeps the PCM; wakes the waiting host thread once, when the last frame came.
void Callback(int32_t, int32_t kind, void *info, int32_t)
{
    bool done;
    {
        std::lock_guard guard(g_seen.lock);
        const bool before = g_seen.Done();
        if (kind == QELVANO_FRAME_VIDEO) {
            ++g_seen.pictures;
        } else if (kind == QELVANO_FRAME_AUDIO) {
            const auto &a = *static_cast<const QELVANO_AudioFrameInfo *>(info);
            g_seen.pcm.insert(g_seen.pcm.end(), a.pcm, a.pcm + a.length);
            ++g_seen.soundFrames;
        }
        done = !before && g_seen.Done();
    }
    if (done)
        g_seen.changed.notify_all();
}

// Plays a recording on a file port until the callback has seen every picture and sound
// frame (or a minute passed), and, given `device`, until that has played the sound out
// to its end; the PCM the callback got.
Bytes Exports(const std::string &recording, bool paced, size_t pictures, size_t soundFrames, size_t pcmBytes,
              ds::VirtualSoundSystem *device = nullptr)
{
    {
        std::lock_guard guard(g_seen.lock);
        g_seen.pictures = g_seen.soundFrames = 0;
        g_seen.wantedPictures = pictures;
        g_seen.wantedSoundFrames = soundFrames;
        g_seen.pcm.clear();
        g_seen.pcm.reserve(pcmBytes);
    }
    if (QELVANO_OpenFile(kPort, recording.c_str()) != 0) {
        std::fprintf(stderr, "cannot open %s\n", recording.c_str());
        std::exit(1);
    }
    QELVANO_SetParameter(kPort, 0, paced ? 10 : 0, 0);
    QELVANO_SetDecodeCallBack(kPort, &Callback, 0);
    QELVANO_Play(kPort, 0);
    if (soundFrames)
        QELVANO_PlaySound(kPort);
    Bytes pcm;
    {
        std::unique_lock guard(g_seen.lock);
        g_seen.changed.wait_for(guard, std::chrono::seconds(60), [] { return g_seen.Done(); });
        if (!g_seen.Done())
            std::fprintf(stderr, "%s: %zu of %zu pictures, %zu of %zu sound frames\n", recording.c_str(),
                         g_seen.pictures, pictures, g_seen.soundFrames, soundFrames);
    }
    for (int i = 0; device && device->Newest().playing && i < 500; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QELVANO_CloseFile(kPort);
    std::lock_guard guard(g_seen.lock);
    pcm.swap(g_seen.pcm);
    return pcm;
}

// Whether the device's output holds `pcm` whole, from its first sample that is not
// silence: the sound heard is the sound decoded, nothing skipped, repeated or changed.
bool HeardWhole(const Bytes &output, const Bytes &pcm, int channels)
{
    const size_t frameBytes = size_t(channels) * 2;
    size_t first = 0;
    while (first + frameBytes <= output.size() &&
           std::all_of(output.begin() + ptrdiff_t(first), output.begin() + ptrdiff_t(first + frameBytes),
                       [](uint8_t b) { return b == 0; }))
        first += frameBytes;
    // The decode's own leading silence (the frame's first samples may be zero).
    size_t lead = 0;
    while (lead + frameBytes <= pcm.size() &&
           std::all_of(pcm.begin() + ptrdiff_t(lead), pcm.begin() + ptrdiff_t(lead + frameBytes),
                       [](uint8_t b) { return b == 0; }))
        lead += frameBytes;
    return output.size() >= first + pcm.size() - lead &&
           std::equal(pcm.begin() + ptrdiff_t(lead), pcm.end(), output.begin() + ptrdiff_t(first));
}

struct Quartiles {
    double median, low, high;
};

Quartiles Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.25), at(0.75)};
}

} // namespace

int main(int argc, char **argv)
{
    const bool picturesOnly = argc > 2 && std::strcmp(argv[1], "--profile-pictures") == 0;
    const bool profile = picturesOnly || (argc > 2 && std::strcmp(argv[1], "--profile") == 0);
    const bool profilePaced = profile && std::strcmp(argv[2], "paced") == 0;
    if (profile) {
        argc -= 2;
        argv += 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
    Content content;
    if (!MakeContent(seconds, content))
        return 1;
    if (profile) {
        ds::VirtualSoundSystem device;
        ds::testing::SoundSystemOverride use(device);
        QELVANO_Initial(0);
        for (int r = 0; r < rounds; ++r)
            for (const Sound &s : content.sounds)
                if (picturesOnly)
                    Exports(content.pictures, profilePaced, content.pictureCount, 0, 0);
                else
                    Exports(s.recording, profilePaced, content.pictureCount, s.frames.size(), s.frames.size() * 4608);
        QELVANO_Free();
        return 0;
    }

    ds::VirtualSoundSystem device;
    ds::VirtualSoundConfig keeping;
    keeping.keepOutput = true;
    ds::VirtualSoundSystem keptDevice(keeping);
    QELVANO_Initial(0);
    int faults = 0;
    std::printf("sound path through the exports over bare libmpg123: %zu pictures, %d s; %d rounds, "
                "CPU of every thread\n",
                content.pictureCount, seconds, rounds);
    for (const Sound &s : content.sounds) {
        const Bytes reference = Bare(s, false);
        for (const bool paced : {true, false}) {
            std::vector<double> bare, path, ratio, pictures, withSound, bareSwitches, pathSwitches;
            // Three sides, their order turning round every round; one round first that
            // is not counted (caches, the content read into memory).
            for (int r = -1; r < rounds; ++r) {
                ds::testing::SoundSystemOverride use(device);
                double t[3] = {}, cs[3] = {};
                for (int k = 0; k < 3; ++k) {
                    const int side = r % 2 ? 2 - k : k;
                    const double t0 = qelvano::bench::ProcessCpuSeconds(), cs0 = Switches();
                    if (side == 0) {
                        faults += Bare(s, paced) != reference;
                    } else if (side == 1) {
                        Exports(content.pictures, paced, content.pictureCount, 0, 0);
                    } else {
                        const Bytes pcm =
                            Exports(s.recording, paced, content.pictureCount, s.frames.size(), reference.size());
                        if (pcm != reference) {
                            std::fprintf(stderr, "%s: the callback's PCM differs from libmpg123's\n",
                                         s.name.c_str());
                            ++faults;
                        }
                    }
                    t[side] = qelvano::bench::ProcessCpuSeconds() - t0;
                    cs[side] = Switches() - cs0;
                }
                if (r < 0)
                    continue;
                const double frames = double(s.frames.size());
                bare.push_back(t[0] * 1e6 / frames);
                pictures.push_back(t[1] * 1e6 / frames);
                withSound.push_back(t[2] * 1e6 / frames);
                path.push_back((t[2] - t[1]) * 1e6 / frames);
                ratio.push_back((t[2] - t[1]) / t[0]);
                bareSwitches.push_back(cs[0] / frames);
                pathSwitches.push_back((cs[2] - cs[1]) / frames);
            }
            const auto line = [](const char *what, const Quartiles &q) {
                std::printf("    %-26s %9.2f us [%.2f %.2f]\n", what, q.median, q.low, q.high);
            };
            std::printf("  %s, %s (%zu frames), CPU per sound frame, median [quartiles]:\n", s.name.c_str(),
                        paced ? "normal speed" : "depth 0", s.frames.size());
            line("bare libmpg123", Of(bare));
            line("pictures alone", Of(pictures));
            line("pictures and sound", Of(withSound));
            line("sound path (difference)", Of(path));
            std::printf("    context switches per frame: bare %.2f, sound path %.2f\n", Of(bareSwitches).median,
                        Of(pathSwitches).median);
            const Quartiles q = Of(ratio);
            std::printf("    sound path / bare: x%.3f [%.3f %.3f]  (%+.1f %%)\n", q.median, q.low, q.high,
                        100 * (q.median - 1));
        }
        // Once more at normal speed, untimed, the device's output kept and played out.
        ds::testing::SoundSystemOverride use(keptDevice);
        Exports(s.recording, true, content.pictureCount, s.frames.size(), reference.size(), &keptDevice);
        const bool whole = HeardWhole(keptDevice.Output(), reference, s.channels);
        std::printf("    the device played libmpg123's PCM whole: %s\n", whole ? "yes" : "NO");
        faults += !whole;
    }
    QELVANO_Free();
    std::printf("PCM checks failed: %d\n", faults);
    return faults ? 1 : 0;
}
