// A recording's sound played as a host plays it: through the exports, on the real clock,
// on the virtual sound device, from a ten-second recording of pictures and MP2 sound
// whose every stretch is unique (a chirp with noise). What the device plays is
// libmpg123's decode of the stream from its first sample on, across three passes round
// the device's three-second buffer; with the device's clock 2000 ppm fast or slow it
// stays with the pictures, without a sample skipped or repeated.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/virtual/dsound.h"
#include "qelvano/qelvano.h"
#include "tests/audio/content.h"
#include "tests/audio/mpeg_stream.h"
#include "tests/audio/player_support.h"
#include "tests/audio/sound_alignment.h"
#include "tests/player/playing.h"

namespace qelvano::audio {
namespace {

namespace ds = platform::dsound;

constexpr int32_t kPort = 7;
constexpr size_t kPictures = 250;
constexpr uint32_t kRate = 16000;
const std::string kRecording = test::ContentPath("av_16k_10s.qvr");

std::vector<int16_t> Samples(const test::Bytes &bytes, size_t from = 0)
{
    std::vector<int16_t> s((bytes.size() - std::min(from, bytes.size())) / 2);
    std::memcpy(s.data(), bytes.data() + from, s.size() * 2);
    return s;
}

// libmpg123's decode of the recording's sound.
const test::Bytes &Reference()
{
    static const test::Bytes pcm = test::ReferenceDecode(test::ReadContent("mp2_16k_10s.mp2"), kRate);
    return pcm;
}

// What went wrong where, for a failure message: the steps in the lag between the
// output and the reference.
std::string Steps(const std::vector<int16_t> &out)
{
    const std::vector<int16_t> ref = Samples(Reference());
    const test::Alignment a = test::Align(out, ref);
    std::string text;
    for (double step : a.Steps(4, 5000))
        text += (step > 0 ? " skipped " : " repeated ") + std::to_string(int(std::lround(std::fabs(step))));
    return text.empty() ? " no step in the lag" : text;
}

// A picture as it was presented, with the output sample the device played then.
struct Presented {
    uint32_t timestamp;
    uint64_t heard;
};

// Plays the recording with sound through the exports, to its end: the end-of-file
// message comes once the sound has played out. `heardNow` gives the output sample being
// played (read at every picture); `during` runs on this thread once playing started.
std::vector<Presented> PlayRecording(const std::function<uint64_t()> &heardNow = nullptr,
                                     const std::function<void()> &during = nullptr,
                                     const std::string &recording = kRecording)
{
    constexpr uint32_t kEndMessage = 0x0401;
    testing::PlayingHost host;
    std::mutex lock;
    std::vector<Presented> presented;
    host.log.onPicture = [&](const testing::Picture &p) {
        const uint64_t heard = heardNow ? heardNow() : 0;
        std::lock_guard guard(lock);
        presented.push_back({p.timestamp, heard});
    };
    QELVANO_Initial(0);
    EXPECT_EQ(QELVANO_OpenFile(kPort, recording.c_str()), QELVANO_OK);
    EXPECT_EQ(QELVANO_SetDecodeCallBack(kPort, &testing::CallbackLog::Callback, host.user), QELVANO_OK);
    EXPECT_EQ(QELVANO_SetFileEndMsgWnd(kPort, host.window, kEndMessage), QELVANO_OK);
    EXPECT_EQ(QELVANO_Play(kPort, host.window), QELVANO_OK);
    EXPECT_EQ(QELVANO_PlaySound(kPort), QELVANO_OK);
    if (during)
        during();
    EXPECT_TRUE(host.windows->WaitForMessages(host.window, 1, 30000));
    QELVANO_Stop(kPort);
    QELVANO_CloseFile(kPort);
    QELVANO_Free();
    host.log.onPicture = nullptr;
    std::lock_guard guard(lock);
    return presented;
}

// QELVANO_AUDIO=virtual:FILE.wav, as a user plays it: the WAV holds the decode of the
// stream's sound whole, from its first sample (the first frame is heard) to its last,
// after nothing but the silence before the sound starts.
TEST(SoundThroughExports, DevicePlaysTheDecodedSoundWhole)
{
    const std::filesystem::path wav =
        std::filesystem::temp_directory_path() / ("qelvano-sound-" + std::to_string(getpid()) + ".wav");
    platform::testing::AudioBackendOverride choice({platform::AudioBackend::virtual_, wav.string()});
    EXPECT_GE(PlayRecording().size(), kPictures);
    std::ifstream in(wav, std::ios::binary);
    const test::Bytes file{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(wav);
    ASSERT_GT(file.size(), 44u);
    const test::Bytes played(file.begin() + 44, file.end());
    const test::Bytes &reference = Reference();
    ASSERT_GT(reference.size(), 2u * kRate * 9);
    const int64_t at = test::AfterSilence(played, reference, 2 * kRate * 2);
    EXPECT_GE(at, 0) << played.size() / 2 << " samples played, " << reference.size() / 2
                     << " decoded;" << Steps(Samples(played));
}

// Where the pictures resume after a break (a pause, a seek, a damaged stretch the reader
// skips): within 100 ms the sound is heard again, within 40 ms of them, for a second on.
struct BreakCase {
    const char *name;
    const char *recording;
    std::function<void()> during;
    size_t breaks;
};

void PrintTo(const BreakCase &c, std::ostream *out) { *out << c.name; }

class SoundAfterABreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(SoundAfterABreak, IsWithThePicturesAgainWithin100ms)
{
    ds::VirtualSoundConfig config;
    config.keepOutput = true;
    ds::VirtualSoundSystem system(config);
    ds::testing::SoundSystemOverride use(system);
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::vector<Clock::time_point> times;
    const std::vector<Presented> presented = PlayRecording(
        [&] {
            std::lock_guard guard(lock);
            times.push_back(Clock::now());
            return system.Newest().framesOutput;
        },
        GetParam().during, test::ContentPath(GetParam().recording));
    ASSERT_EQ(presented.size(), times.size());
    const test::Alignment alignment = test::Align(Samples(system.Output()), Samples(Reference()));
    size_t breaks = 0;
    for (size_t i = 1; i < presented.size(); ++i) {
        const int32_t jump = int32_t(presented[i].timestamp - presented[i - 1].timestamp);
        if (times[i] - times[i - 1] < std::chrono::milliseconds(300) && jump > 0 && jump < 200)
            continue;
        ++breaks;
        // On a loaded machine a picture may be presented late: nine in ten will do, but
        // the first of them must be heard.
        size_t checked = 0, together = 0;
        for (size_t j = i; j < presented.size() && times[j] < times[i] + std::chrono::milliseconds(1100); ++j) {
            if (times[j] < times[i] + std::chrono::milliseconds(100))
                continue;
            const std::optional<double> at = alignment.RefAt(size_t(presented[j].heard));
            if (checked++ == 0) {
                EXPECT_TRUE(at) << "no sound at picture " << presented[j].timestamp << " after the break at "
                                << presented[i].timestamp;
            }
            if (at && std::fabs(*at * 1000 / kRate - double(presented[j].timestamp)) <= 40)
                ++together;
        }
        EXPECT_GT(checked, 15u);
        EXPECT_GE(together * 10, checked * 9) << together << " of " << checked << " pictures with their sound after the break at "
                                              << presented[i].timestamp;
    }
    // A picture held back by a loaded machine is a break of its own, and the sound must
    // be with the pictures after it too.
    EXPECT_GE(breaks, GetParam().breaks);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

INSTANTIATE_TEST_SUITE_P(
    Breaks, SoundAfterABreak,
    ::testing::Values(BreakCase{"PauseAndSeek", "av_16k_10s.qvr",
                                [] {
                                    Sleep(2000);
                                    QELVANO_Pause(kPort, 1);
                                    Sleep(1000);
                                    QELVANO_Pause(kPort, 0);
                                    Sleep(2000);
                                    EXPECT_EQ(QELVANO_SetPlayedTime(kPort, 1000), QELVANO_OK);
                                },
                                2},
                      BreakCase{"DamagedStretch", "av_16k_10s_damaged.qvr", nullptr, 1}),
    [](const ::testing::TestParamInfo<BreakCase> &i) { return i.param.name; });

// QELVANO_GetSoundOutput says whether the sound can be heard: open on a device, none
// without one (the sound is still decoded for the callback), lost once the device
// fails; 6 once the port no longer plays.
TEST(SoundThroughExports, OutputStateTellsWhetherTheSoundIsHeard)
{
    for (const bool device : {true, false}) {
        ds::VirtualSoundSystem system;
        if (!device)
            system.FailCreates(1000);
        ds::testing::SoundSystemOverride use(system);
        testing::PlayingHost host;
        QELVANO_Initial(0);
        ASSERT_EQ(QELVANO_OpenFile(kPort, kRecording.c_str()), QELVANO_OK);
        ASSERT_EQ(QELVANO_SetDecodeCallBack(kPort, &testing::CallbackLog::Callback, host.user), QELVANO_OK);
        int32_t state = -1;
        EXPECT_EQ(QELVANO_GetSoundOutput(kPort, &state), QELVANO_ERR_NOT_PLAYING);
        ASSERT_EQ(QELVANO_Play(kPort, host.window), QELVANO_OK);
        EXPECT_EQ(QELVANO_PlaySound(kPort), QELVANO_OK);
        EXPECT_EQ(QELVANO_GetSoundOutput(kPort, &state), QELVANO_OK);
        EXPECT_EQ(state, device ? QELVANO_SOUND_OUTPUT_OPEN : QELVANO_SOUND_OUTPUT_NONE);
        EXPECT_TRUE(testing::WaitUntil([&] { return !host.log.Sounds().empty(); }, 10000));
        if (device) {
            system.LoseDevices(); // unplugged while it plays
            EXPECT_EQ(QELVANO_GetSoundOutput(kPort, &state), QELVANO_OK);
            EXPECT_EQ(state, QELVANO_SOUND_OUTPUT_LOST);
        }
        EXPECT_EQ(QELVANO_GetSoundOutput(kPort, nullptr), QELVANO_OK);
        QELVANO_Stop(kPort);
        EXPECT_EQ(QELVANO_GetSoundOutput(kPort, &state), QELVANO_ERR_NOT_PLAYING);
        QELVANO_CloseFile(kPort);
        QELVANO_Free();
    }
}

// The offset between each picture's presentation and the sound the device plays then
// (the sound's stream time found in the output), with the device's clock off.
class SoundInSync : public ::testing::TestWithParam<int32_t> {};

TEST_P(SoundInSync, WithTheDeviceClockOff)
{
    ds::VirtualSoundConfig config;
    config.keepOutput = true;
    config.clockPpm = GetParam();
    ds::VirtualSoundSystem system(config);
    ds::testing::SoundSystemOverride use(system);
    const std::vector<Presented> presented = PlayRecording([&] { return system.Newest().framesOutput; });
    ASSERT_GE(presented.size(), kPictures);

    const std::vector<int16_t> out = Samples(system.Output());
    const std::vector<int16_t> ref = Samples(Reference());
    const test::Alignment alignment = test::Align(out, ref);
    // Where the feed ran dry on a loaded machine the silence is counted, and what came
    // late dropped: only sound skipped or repeated while it plays on is a fault.
    EXPECT_TRUE(alignment.Steps(4, 5000, false).empty()) << "sound skipped or repeated:" << Steps(out);

    // The offset in ms (positive: the sound is ahead), as the median of each second, so
    // that a picture presented late on a loaded machine does not count as the sound
    // being off; and its trend over the second half.
    std::vector<std::vector<double>> perSecond(11);
    size_t heard = 0;
    for (const Presented &p : presented)
        if (const std::optional<double> at = alignment.RefAt(size_t(p.heard))) {
            perSecond[std::min<size_t>(p.timestamp / 1000, 10)].push_back(*at * 1000 / kRate - double(p.timestamp));
            ++heard;
        }
    ASSERT_GT(heard, presented.size() * 9 / 10) << "pictures with sound under the cursor";
    double st = 0, so = 0, stt = 0, sto = 0, n = 0;
    for (size_t second = 0; second < perSecond.size(); ++second) {
        std::vector<double> &v = perSecond[second];
        if (v.size() < 10)
            continue;
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
        const double median = v[v.size() / 2];
        EXPECT_LE(std::fabs(median), 40) << "median offset (ms) in second " << second;
        if (second >= 5) {
            const double t = double(second);
            st += t, so += median, stt += t * t, sto += t * median, ++n;
        }
    }
    const double perMinute = (n * sto - st * so) / (n * stt - st * st) * 60;
    // Unfollowed, 2000 ppm is 120 ms a minute.
    EXPECT_LE(std::fabs(perMinute), 30) << "drift over the second half (ms per minute)";
}

INSTANTIATE_TEST_SUITE_P(Ppm, SoundInSync, ::testing::Values(2000, -2000),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return i.param > 0 ? "Fast" : "Slow";
                         });

} // namespace
} // namespace qelvano::audio
