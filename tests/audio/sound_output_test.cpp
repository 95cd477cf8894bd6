// The sound output on the virtual device, on the manual clock, fed as the engine feeds
// it: frames arriving some time before they are due, in bursts, with stalls, gaps in the
// stream, silences of the host's and a device clock that is off. The signal is noise, so
// that where each output sample comes from is known: in sync, the sample heard t after
// the first is the stream's sample at t.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/sound_output.h"
#include "platform/clock.h"
#include "tests/audio/player_support.h"
#include "tests/audio/sound_alignment.h"

namespace qelvano::audio {
namespace {

namespace ds = platform::dsound;

constexpr uint32_t kRate = 16000;
constexpr size_t kFrame = 1152; // 72 ms
constexpr uint32_t kFrameMs = 72;

class OutputHarness {
public:
    explicit OutputHarness(int32_t ppm = 0, size_t frames = 200)
        : sound_({.manual = true, .clockPpm = ppm, .wavPath = {}}), signal_(frames * kFrame)
    {
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 6000);
        for (int16_t &s : signal_)
            s = int16_t(std::clamp(noise(rng), -32000.0, 32000.0));
        std::shared_ptr<ds::SoundDevice> device;
        EXPECT_EQ(sound_.System().Create(device), ds::kOk);
        EXPECT_EQ(device->SetCooperativeLevel(test::kWindow, ds::kCooperativePriority), ds::kOk);
        const WaveFormat format = PcmFormat(1, kRate);
        ds::BufferDesc desc;
        desc.flags = ds::kBufferCtrlVolume | ds::kBufferGlobalFocus;
        desc.bufferBytes = 3 * format.averageBytesPerSecond;
        desc.format = &format;
        EXPECT_EQ(device->CreateSoundBuffer(desc, buffer_), ds::kOk);
        out_.Attach(buffer_, desc.bufferBytes);
        start_ = platform::Milliseconds();
    }

    // Moves the clock to `ms` after the start, ticking as the worker does while idle.
    void To(uint32_t ms)
    {
        while (platform::DifferenceMs(start_ + ms, platform::Milliseconds()) > 0) {
            sound_.Advance(std::min<uint32_t>(100, start_ + ms - platform::Milliseconds()));
            out_.Tick(platform::Milliseconds());
        }
    }
    // Frame k of the signal, of timestamp `timestamp`, arriving `ms` after the start.
    void Frame(size_t k, uint32_t ms, uint32_t timestamp, bool resync = false, bool heard = true)
    {
        To(ms);
        out_.Arrived(timestamp, resync, platform::Milliseconds());
        if (heard)
            out_.Write(signal_.data() + k * kFrame, kFrame, timestamp, platform::Milliseconds());
    }
    // Frames [from, to) at their own timestamps, each arriving `lead` ms before it is due
    // after `shiftMs` (never before the one before).
    void Run(size_t from, size_t to, const std::function<uint32_t(size_t)> &lead, uint32_t shiftMs = 0)
    {
        for (size_t k = from; k < to; ++k) {
            const int64_t due = int64_t(k * kFrameMs + shiftMs);
            const uint32_t arrival = uint32_t(std::max<int64_t>(due - lead(k), Now()));
            Frame(k, arrival, uint32_t(k * kFrameMs), k == 0);
        }
    }
    uint32_t Now() const { return platform::Milliseconds() - start_; }

    // The video's clock anchored: the picture of `timestamp` presented `ms` after the start.
    void Anchor(uint32_t ms, uint32_t timestamp)
    {
        out_.FollowPresentation(start_ + ms, timestamp, platform::Milliseconds());
    }

    SoundOutput &Out() { return out_; }
    const std::vector<int16_t> &Signal() const { return signal_; }
    std::vector<int16_t> Output() { return sound_.Samples(); }
    test::VirtualSound &Sound() { return sound_; }
    // The output sample heard `ms` after the start.
    size_t OutputAt(uint32_t ms) const { return size_t(uint64_t(ms) * kRate / 1000); }

private:
    test::VirtualSound sound_;
    std::vector<int16_t> signal_;
    std::shared_ptr<ds::SoundBuffer> buffer_;
    SoundOutput out_{1, kRate};
    uint32_t start_ = 0;
};

// Whether the output from `fromMs` to `toMs` after the start is the signal at the same
// time (the frame of timestamp 0 due at the start): sound in sync, sample for sample.
::testing::AssertionResult InSync(OutputHarness &h, uint32_t fromMs, uint32_t toMs, uint32_t shiftMs = 0)
{
    const std::vector<int16_t> out = h.Output();
    const size_t from = h.OutputAt(fromMs), to = std::min(h.OutputAt(toMs), out.size());
    for (size_t i = from; i < to; ++i) {
        const size_t source = i - h.OutputAt(shiftMs);
        if (source >= h.Signal().size() || out[i] != h.Signal()[source])
            return ::testing::AssertionFailure() << "sample " << i << " (" << i * 1000 / kRate << " ms) is "
                                                 << out[i] << ", not the signal's";
    }
    return ::testing::AssertionSuccess();
}

// Frames posted 0 to 150 ms ahead of their time, in bursts and one by one, across four
// passes round the buffer: the device plays the stream from its first sample, bit for
// bit, each sample when it is due.
TEST(SoundOutput, EveryFrameOnTimeWhateverItsLead)
{
    OutputHarness h;
    std::mt19937 rng(3);
    h.Run(0, 180, [&](size_t) { return uint32_t(rng() % 150); });
    h.To(180 * kFrameMs + 500);
    EXPECT_TRUE(InSync(h, 0, 180 * kFrameMs));
    const SoundOutputStats s = h.Out().Stats();
    EXPECT_EQ(s.underruns, 0u);
    EXPECT_EQ(s.silenceFrames, 0u);
    EXPECT_EQ(s.droppedFrames, 0u);
    EXPECT_EQ(s.ppm, 0);
    EXPECT_EQ(s.framesWritten, 180 * kFrame);
    // After the last frame: silence, never the buffer's old sound.
    const std::vector<int16_t> out = h.Output();
    EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(h.OutputAt(180 * kFrameMs)), out.end(),
                            [](int16_t v) { return v == 0; }));
}

// The feed stops for half a second (a stall); then what it held comes at once, late,
// and frames are on time again. The device played silence meanwhile (one underrun,
// counted); the video's clock went on, so the late sound is dropped (counted) and the
// sound after it is in sync.
TEST(SoundOutput, StallPlaysCountedSilenceAndDropsTheLateSound)
{
    OutputHarness h;
    h.Anchor(0, 0);
    h.Run(0, 40, [](size_t) { return 80u; });
    h.To(40 * kFrameMs + 500); // 40 frames written up to 2880 ms; nothing comes until 3380
    h.Run(40, 100, [](size_t k) { return k < 50 ? 0u : 80u; }, 0);
    h.To(100 * kFrameMs + 300);
    const SoundOutputStats s = h.Out().Stats();
    EXPECT_EQ(s.underruns, 1u);
    // Silence from 2880 ms to the first frame placed on time; late sound dropped so.
    EXPECT_NEAR(double(s.silenceFrames), 500.0 * kRate / 1000, double(kFrame));
    EXPECT_NEAR(double(s.droppedFrames), 500.0 * kRate / 1000, double(kFrame));
    EXPECT_TRUE(InSync(h, 0, 40 * kFrameMs));
    EXPECT_TRUE(InSync(h, 40 * kFrameMs + 600, 100 * kFrameMs));
}

// Pictures that cannot keep their clock (decoding slower than real time): their sound
// comes later and later. After half a second of dropping it the sound follows the frames
// as they come, heard whole and never later than the usual lead (80 ms here) after each
// came, when its picture behind the clock is presented; when the pictures are on their
// clock again (a new anchor here), so is the sound.
TEST(SoundOutput, PicturesBehindTheirClockKeepTheirSound)
{
    OutputHarness h;
    h.Anchor(0, 0);
    // On time for 20 frames, then each frame comes 30 % later than the one before should.
    std::vector<uint32_t> arrivals;
    for (size_t k = 0; k < 100; ++k) {
        const double late = k < 20 ? 0 : double(k - 20) * kFrameMs * 0.3;
        arrivals.push_back(std::max(h.Now(), uint32_t(double(k * kFrameMs) + late) - 80));
        h.Frame(k, arrivals.back(), uint32_t(k * kFrameMs));
    }
    const SoundOutputStats behind = h.Out().Stats();
    EXPECT_LT(behind.droppedFrames, kRate); // under a second of it
    EXPECT_GT(behind.framesWritten, 85 * kFrame);
    const test::Alignment a = test::Align(h.Output(), h.Signal(), {.block = 160, .window = 24, .silenceRms = 30, .lag = 0.0});
    for (const test::BlockMatch &b : a.blocks) {
        const size_t frame = size_t(b.ref) / kFrame;
        const double heardMs = double(b.out) * 1000 / kRate;
        if (b.silent || frame < 40 || frame >= 100)
            continue;
        // Pictures come slower than their sound plays: the sound runs ahead of them until
        // it runs dry and is placed anew, never behind them.
        const double within = (b.ref - double(frame * kFrame)) * 1000 / kRate;
        ASSERT_LE(heardMs, arrivals[frame] + 80 + within + 40) << "frame " << frame;
        ASSERT_GE(heardMs, arrivals[frame] + within) << "frame " << frame;
    }
    // Back on the clock: a new anchor for frame 100, which the frames after keep.
    const uint32_t back = h.Now() + 40;
    h.Anchor(back + 80, 100 * kFrameMs);
    for (size_t k = 100; k < 150; ++k)
        h.Frame(k, std::max(h.Now(), uint32_t(back + (k - 100) * kFrameMs)), uint32_t(k * kFrameMs));
    h.To(back + 50 * kFrameMs + 300);
    EXPECT_TRUE(InSync(h, back + 200, back + 80 + 50 * kFrameMs, back + 80 - 100 * kFrameMs));
}

// Without the video's clock (pictures shown as they come) a stall drops nothing: the
// sound goes on where it stopped, a little later each time it runs dry, so that a feed
// that comes late as a rule is heard whole.
TEST(SoundOutput, StallWithoutTheVideosClockGoesOnLater)
{
    OutputHarness h;
    std::mt19937 rng(9);
    // Each frame comes 0 to 150 ms after it is due by the first frame.
    for (size_t k = 0; k < 80; ++k)
        h.Frame(k, std::max(h.Now(), uint32_t(k * kFrameMs + (k ? rng() % 150 : 0))), uint32_t(k * kFrameMs));
    h.To(80 * kFrameMs + 500);
    const SoundOutputStats s = h.Out().Stats();
    EXPECT_EQ(s.droppedFrames, 0u);
    EXPECT_GE(s.underruns, 1u);
    EXPECT_EQ(s.moves, s.underruns);
    // Every frame heard whole, in order, after silence now and then.
    const std::vector<int16_t> out = h.Output();
    std::vector<int16_t> sound;
    for (int16_t v : out)
        if (v != 0)
            sound.push_back(v);
    std::vector<int16_t> expected;
    for (int16_t v : std::vector<int16_t>(h.Signal().begin(), h.Signal().begin() + 80 * kFrame))
        if (v != 0)
            expected.push_back(v);
    EXPECT_TRUE(sound == expected) << sound.size() << " samples heard, " << expected.size() << " sent";
}

// Six frames lost from the stream (damage): the device runs dry over their time (one
// underrun), which plays as silence, counted, and the sound after them is where it
// belongs. One odd timestamp alone is taken for damage and ignored.
TEST(SoundOutput, GapInTheStreamPlaysAsSilence)
{
    OutputHarness h;
    h.Run(0, 40, [](size_t) { return 80u; });
    h.Run(46, 100, [](size_t) { return 80u; });
    h.To(100 * kFrameMs + 300);
    const SoundOutputStats s = h.Out().Stats();
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_NEAR(double(s.silenceFrames), 6.0 * kFrame, 2);
    EXPECT_EQ(s.droppedFrames, 0u);
    EXPECT_TRUE(InSync(h, 0, 40 * kFrameMs));
    EXPECT_TRUE(InSync(h, 46 * kFrameMs, 100 * kFrameMs));
    const std::vector<int16_t> out = h.Output();
    EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(h.OutputAt(40 * kFrameMs)),
                            out.begin() + ptrdiff_t(h.OutputAt(46 * kFrameMs)), [](int16_t v) { return v == 0; }));

    OutputHarness odd;
    odd.Run(0, 30, [](size_t) { return 80u; });
    odd.Frame(30, odd.Now(), 30 * kFrameMs + 500); // a damaged timestamp
    odd.Run(31, 60, [](size_t) { return 80u; });
    odd.To(60 * kFrameMs + 300);
    EXPECT_EQ(odd.Out().Stats().silenceFrames, 0u);
    EXPECT_TRUE(InSync(odd, 0, 60 * kFrameMs));
}

// A device clock 2000 ppm fast or slow, over two minutes: the sound is stretched or
// squeezed to follow the clock, never more than 15 ms off and near 0 in the end, without
// a step; at 0 ppm nothing is resampled.
TEST(SoundOutput, FollowsTheClockWhenTheDevicesIsOff)
{
    for (const int32_t ppm : {2000, -2000, 0}) {
        constexpr size_t kFrames = 1700; // 122 s
        OutputHarness h(ppm, kFrames);
        h.Run(0, kFrames, [](size_t k) { return uint32_t(60 + k * 37 % 50); });
        h.To(kFrames * kFrameMs + 500);
        const std::vector<int16_t> out = h.Output();
        const test::Alignment a = test::Align(out, h.Signal(), {.block = 160, .window = 24, .silenceRms = 30, .lag = 0.0});
        EXPECT_TRUE(a.Steps(2, 5000).empty()) << ppm << " ppm";
        // Each matched block: when it was heard (the device plays its own rate) against
        // the time of its sound in the stream.
        double worst = 0, endWorst = 0;
        for (const test::BlockMatch &b : a.blocks) {
            if (b.silent)
                continue;
            const double heardMs = double(b.out) * 1000 / (kRate * (1 + ppm * 1e-6));
            const double offset = b.ref * 1000 / kRate - heardMs;
            worst = std::max(worst, std::fabs(offset));
            if (heardMs > 90000)
                endWorst = std::max(endWorst, std::fabs(offset));
        }
        EXPECT_LT(worst, 15) << ppm << " ppm";
        EXPECT_LT(endWorst, 3) << ppm << " ppm";
        const SoundOutputStats s = h.Out().Stats();
        EXPECT_NEAR(s.ppm, ppm, 400) << ppm << " ppm";
        EXPECT_EQ(s.underruns + s.silenceFrames + s.droppedFrames, 0u) << ppm << " ppm";
        if (ppm == 0) {
            EXPECT_TRUE(InSync(h, 0, kFrames * kFrameMs));
        }
    }
}

// The host silences the sound. While the feed goes on (sound turned off and on again)
// the sound comes back in sync; when the feed stopped too (a pause: the video's clock
// moves on by the pause), the sound comes back with the lead the frames had before.
TEST(SoundOutput, SilencedByTheHost)
{
    {
        OutputHarness h;
        h.Run(0, 30, [](size_t) { return 80u; });
        h.Out().Silenced();
        for (size_t k = 30; k < 50; ++k)
            h.Frame(k, uint32_t(k * kFrameMs - 80), uint32_t(k * kFrameMs), false, false);
        h.Run(50, 90, [](size_t) { return 80u; });
        h.To(90 * kFrameMs + 300);
        EXPECT_TRUE(InSync(h, 50 * kFrameMs, 90 * kFrameMs));
        EXPECT_EQ(h.Out().Stats().moves, 0u);
    }
    {
        OutputHarness h;
        h.Run(0, 30, [](size_t) { return 80u; });
        h.Out().Silenced();
        constexpr uint32_t kPauseMs = 2000;
        h.Run(30, 90, [](size_t) { return 80u; }, kPauseMs);
        h.To(90 * kFrameMs + kPauseMs + 300);
        EXPECT_TRUE(InSync(h, 30 * kFrameMs + kPauseMs, 90 * kFrameMs + kPauseMs, kPauseMs));
        EXPECT_EQ(h.Out().Stats().moves, 1u);
        EXPECT_EQ(h.Out().Stats().underruns, 0u);
    }
}

// With the video's anchors: the first frame of a stream waits for its picture's anchor
// and is heard at the picture's time; after a pause the video's clock moves by the pause
// and the sound goes with it at once, from the sound written before the pause that was
// not yet heard (the frame that came before the anchor included).
TEST(SoundOutput, FollowsTheVideosAnchors)
{
    OutputHarness h;
    h.Anchor(0, 0); // an earlier stream's: the next one waits for its own
    h.To(1000);
    // The stream's first frame comes 1000 ms after the start, its picture is anchored
    // 20 ms later for 60 ms after it (as the decoder anchors it once decoded).
    h.Frame(0, 1000, 0, true);
    EXPECT_TRUE(h.Out().Holding());
    h.To(1020);
    h.Anchor(1080, 0);
    EXPECT_FALSE(h.Out().Holding());
    for (size_t k = 1; k < 30; ++k)
        h.Frame(k, std::max(h.Now(), uint32_t(1080 + k * kFrameMs - 80)), uint32_t(k * kFrameMs));
    EXPECT_TRUE(InSync(h, 1080, 1080 + 30 * kFrameMs - 200, 1080));
    // Paused (the sound silenced) with frames 28 and 29 written ahead; resumed 2 s later
    // at the picture of 2050 ms, whose anchor comes just after frame 30.
    const uint32_t paused = h.Now() + 10;
    h.To(paused);
    h.Out().Silenced();
    const uint32_t resumed = paused + 2000;
    h.To(resumed);
    h.Out().Resumed(platform::Milliseconds());
    h.Frame(30, resumed, 30 * kFrameMs);
    h.To(resumed + 1);
    h.Anchor(resumed + 1, 2050);
    const uint32_t shift = resumed + 1 - 2050;
    for (size_t k = 31; k < 60; ++k)
        h.Frame(k, std::max(h.Now(), uint32_t(shift + k * kFrameMs - 80)), uint32_t(k * kFrameMs));
    h.To(shift + 60 * kFrameMs + 200);
    EXPECT_TRUE(InSync(h, resumed + 1, shift + 60 * kFrameMs, shift));
    EXPECT_EQ(h.Out().Stats().underruns, 0u);

    // No anchor within the hold: the first frame is heard at once.
    OutputHarness lone;
    lone.Anchor(0, 0);
    lone.Frame(0, 500, 0, true);
    lone.To(500 + SoundOutput::kHoldMs + 10);
    for (size_t k = 1; k < 20; ++k)
        lone.Frame(k, std::max(lone.Now(), uint32_t(500 + SoundOutput::kHoldMs + k * kFrameMs - 60)),
                   uint32_t(k * kFrameMs));
    lone.To(2500);
    const std::vector<int16_t> out = lone.Output();
    const size_t at = lone.OutputAt(500 + SoundOutput::kHoldMs);
    EXPECT_TRUE(InSync(lone, 500 + SoundOutput::kHoldMs + 100, 500 + SoundOutput::kHoldMs + 20 * kFrameMs - 100,
                       500 + SoundOutput::kHoldMs));
    EXPECT_NE(out[at + 200], 0);
}

} // namespace
} // namespace qelvano::audio
