// The audio player on the virtual sound device, on a clock the test moves: frames of
// real MPEG audio, G.722 and voice-codec content come out of the decode callback as the
// bare decoders decode them, and out of the device, after the silence of the gathered
// lead, sample for sample across several passes round the three-second buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "audio/g722_decoder.h"
#include "qelvano/hi_voice.h"
#include "tests/audio/mpeg_stream.h"
#include "tests/audio/player_support.h"

namespace qelvano::audio {
namespace {

using test::AfterSilence;
using test::Bytes;
using test::kWindow;
using test::PostAndWait;
using test::ScopedCallback;
using test::SoundNode;
using test::VirtualSound;

// The player and the device on the one millisecond clock, made manual.
const VirtualSound::Options kOneClock{.manual = true, .clockPpm = 0, .wavPath = {}};

// One stream's payloads, what the bare decoder makes of them, and its format.
struct Content {
    int32_t codec = 0;
    WaveFormat format;
    std::vector<Bytes> payloads;
    Bytes reference; // the bare decoder's PCM of all payloads
};

Content MpegContent(const std::string &name, int32_t rate, int32_t channels)
{
    const test::MpegStream s = test::ReadMpegStream(name);
    Content c{kCodecMpegAudio, PcmFormat(channels, rate), {}, test::ReferenceDecode(s.bytes, rate)};
    for (std::span<const uint8_t> f : s.frames)
        c.payloads.emplace_back(f.begin(), f.end());
    return c;
}

Content G722Content(size_t payloadBytes)
{
    const Bytes coded = test::G722At48k(test::ReadContent("chirp.g722"));
    Content c{kCodecG722, PcmFormat(1, 16000), {}, {}};
    G722Context ctx;
    EXPECT_EQ(G722Codec(G722Operation::Create, &ctx), 0);
    std::vector<int16_t> pcm(coded.size() / 3 * 8);
    ctx.input = coded.data();
    ctx.inputLength = int32_t(coded.size());
    ctx.output = pcm.data();
    ctx.outputCount = int32_t(pcm.size());
    G722Codec(G722Operation::Decode, &ctx);
    G722Codec(G722Operation::Destroy, &ctx);
    c.reference.resize(size_t(ctx.outputCount) * 2);
    std::memcpy(c.reference.data(), pcm.data(), c.reference.size());
    for (size_t pos = 0; pos < coded.size(); pos += payloadBytes)
        c.payloads.emplace_back(coded.begin() + ptrdiff_t(pos),
                                coded.begin() + ptrdiff_t(std::min(coded.size(), pos + payloadBytes)));
    return c;
}

// A tone with a sweep at 8 kHz, `seconds` long.
std::vector<int16_t> Speech(double seconds)
{
    std::vector<int16_t> s(size_t(seconds * 8000));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 8000;
        s[i] = int16_t(9000 * std::sin(2 * M_PI * (300 * t + 200 * t * t)));
    }
    return s;
}

// Voice frames of `samplesPerFrame` (type 2), `framesPerPayload` to a payload.
Content VoiceContent(int samplesPerFrame, int framesPerPayload, double seconds)
{
    Content c{kCodecVoice, PcmFormat(1, 8000), {}, {}};
    VoiceCodecState enc{}, dec{};
    EXPECT_EQ(HI_VOICE_EncReset(&enc, HI_VOICE_G711_ULAW), 0);
    EXPECT_EQ(HI_VOICE_DecReset(&dec, HI_VOICE_G711_ULAW), 0);
    const std::vector<int16_t> speech = Speech(seconds);
    Bytes payload;
    int inPayload = 0;
    for (size_t pos = 0; pos + size_t(samplesPerFrame) <= speech.size(); pos += size_t(samplesPerFrame)) {
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        EXPECT_EQ(HI_VOICE_EncodeFrame(&enc, speech.data() + pos, frame, samplesPerFrame), 0);
        const size_t bytes = 4 + 2 * size_t(frame[2]);
        int16_t pcm[HI_VOICE_MAX_DECODED_SAMPLES];
        int16_t count = 0;
        EXPECT_EQ(HI_VOICE_DecodeFrame(&dec, frame, pcm, &count), 0);
        const auto *p = reinterpret_cast<const uint8_t *>(pcm);
        c.reference.insert(c.reference.end(), p, p + 2 * count);
        payload.insert(payload.end(), frame, frame + bytes);
        if (++inPayload == framesPerPayload) {
            c.payloads.push_back(std::move(payload));
            payload.clear();
            inPayload = 0;
        }
    }
    return c;
}

struct Played {
    Bytes callbackPcm;
    std::vector<uint32_t> timestamps;
    Bytes output; // the device's output from the buffer's creation on
    int32_t lead = 0;
};

// Plays `c` as the engine would at normal speed: each frame posted when the sound before
// it has been heard, the clock moved by the frame's duration once the worker took it,
// and `tailMs` more at the end.
Played PlayThrough(const Content &c, uint32_t tailMs, uint32_t volume = 65535,
                   platform::WindowHandle window = kWindow)
{
    VirtualSound sound(kOneClock);
    ScopedCallback cb;
    AudioPlayer player;
    EXPECT_EQ(player.Init(window, &c.format, c.codec), 0);
    cb.Attach(player);
    EXPECT_EQ(player.Start(), 0);
    EXPECT_EQ(player.SetVolume(volume), 1);
    const uint32_t bytesPerSecond = c.format.averageBytesPerSecond;
    uint64_t pcmBytes = 0;
    uint32_t timestamp = 0;
    for (const Bytes &p : c.payloads) {
        PostAndWait(player, SoundNode(p, timestamp));
        size_t now;
        {
            std::lock_guard guard(cb.record.lock);
            now = cb.record.pcm.size();
        }
        // Whole milliseconds of sound decoded so far, as the clock's time.
        const uint64_t before = pcmBytes * 1000 / bytesPerSecond;
        pcmBytes = now;
        const uint64_t after = pcmBytes * 1000 / bytesPerSecond;
        sound.Advance(uint32_t(after - before));
        timestamp += uint32_t(after - before);
    }
    sound.Advance(tailMs);
    Played out;
    out.output = sound.Output();
    player.Close();
    std::lock_guard guard(cb.record.lock);
    out.callbackPcm = cb.record.pcm;
    out.timestamps = cb.record.timestamps;
    out.lead = int32_t(bytesPerSecond / 5);
    return out;
}

// The decoded PCM reaches the callback unchanged and the device after the silence of the
// gathering, with nothing skipped or repeated.
void ExpectHeard(const Content &c, platform::WindowHandle window = kWindow)
{
    ASSERT_FALSE(c.payloads.empty());
    ASSERT_FALSE(c.reference.empty());
    const uint32_t leadMs = 600;
    const Played p = PlayThrough(c, leadMs, 65535, window);
    EXPECT_TRUE(p.callbackPcm == c.reference)
        << p.callbackPcm.size() << " bytes in the callback, reference " << c.reference.size();
    EXPECT_TRUE(std::is_sorted(p.timestamps.begin(), p.timestamps.end()));
    // Gathering lasts less than 500 ms of sound; the sound then plays from its start.
    const size_t maxSilence = c.format.averageBytesPerSecond / 2;
    const int64_t at = AfterSilence(p.output, c.reference, maxSilence);
    EXPECT_GE(at, 0) << "the output is not the decoded sound after silence ("
                     << p.output.size() << " bytes of output, " << c.reference.size()
                     << " decoded)";
}

// Init, Start and unmute, as the engine does for a player at normal speed.
::testing::AssertionResult Started(AudioPlayer &player, const Content &c, bool unmute = true)
{
    if (player.Init(kWindow, &c.format, c.codec) != 0)
        return ::testing::AssertionFailure() << "Init";
    if (player.Start() != 0)
        return ::testing::AssertionFailure() << "Start";
    if (unmute && player.SetMute(0) != 1)
        return ::testing::AssertionFailure() << "SetMute";
    return ::testing::AssertionSuccess();
}

// Posts payloads [from, to) of `c`, 40 ms of sound each, moving the clock as they play.
void PostRun(AudioPlayer &player, VirtualSound &sound, const Content &c, size_t from, size_t to,
             uint32_t firstTimestamp = 0)
{
    for (size_t i = from; i < to; ++i) {
        PostAndWait(player, SoundNode(c.payloads[i], uint32_t(firstTimestamp + i * 40)));
        sound.Advance(40);
    }
}

struct MpegCase {
    const char *name;
    int32_t rate;
    int32_t channels;
};

class AudioPlayerMpeg : public testing::TestWithParam<MpegCase> {};

TEST_P(AudioPlayerMpeg, HeardAsLibmpg123DecodesIt)
{
    const MpegCase &m = GetParam();
    ExpectHeard(MpegContent(m.name, m.rate, m.channels));
}

const MpegCase kMpegCases[] = {
    {"mp2_16k.mp2", 16000, 1},        {"mp2_16k_stereo.mp2", 16000, 2},
    {"mp2_24k_mono.mp2", 24000, 1},   {"mp2_24k.mp2", 24000, 2},
    {"mp2_32k_mono.mp2", 32000, 1},   {"mp2_32k.mp2", 32000, 2},
    {"mp2_16k_10s.mp2", 16000, 1},    {"mp3_16k.mp3", 16000, 1},
    {"mp3_24k.mp3", 24000, 2},        {"mp3_32k.mp3", 32000, 2},
};

INSTANTIATE_TEST_SUITE_P(Streams, AudioPlayerMpeg, testing::ValuesIn(kMpegCases),
                         [](const testing::TestParamInfo<MpegCase> &i) {
                             std::string n = i.param.name;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST(AudioPlayer, G722At48kbitHeard)
{
    ExpectHeard(G722Content(240)); // 40 ms a frame
}

// A host without a window (callback only, headless) hears the sound all the same: the
// sound device belongs to no window here.
TEST(AudioPlayer, HeardWithoutAWindow)
{
    ExpectHeard(G722Content(240), 0);
}

TEST(AudioPlayer, VoiceFramesHeard)
{
    ExpectHeard(VoiceContent(160, 1, 8.0)); // one 20 ms frame a payload, past two wraps
    ExpectHeard(VoiceContent(480, 2, 4.0)); // two largest frames (968 bytes) a payload
}

TEST(AudioPlayer, InitResults)
{
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    const WaveFormat f16 = PcmFormat(1, 16000);
    EXPECT_EQ(player.Init(kWindow, nullptr, kCodecMpegAudio), -1);
    EXPECT_EQ(player.Init(kWindow, &f16, 99), -3);
    const WaveFormat f44 = PcmFormat(2, 44100);
    EXPECT_EQ(player.Init(kWindow, &f44, kCodecMpegAudio), -3);
    EXPECT_EQ(player.Init(kWindow, &f16, kCodecMpegAudio), 0);
    EXPECT_EQ(player.Init(kWindow, &f16, kCodecG722), 0);
    const WaveFormat f8 = PcmFormat(1, 8000);
    EXPECT_EQ(player.Init(kWindow, &f8, kCodecVoice), 0);
    // A buffer of 3 s at 8000 Hz mono.
    EXPECT_EQ(sound.System().Newest().size, 48000u);
    EXPECT_EQ(sound.System().Newest().format.samplesPerSecond, 8000u);
    // Each Init made its own output and released the one before.
    EXPECT_EQ(sound.System().BuffersCreated(), 3);
}

TEST(AudioPlayer, VolumeValuesReachTheDevice)
{
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    ASSERT_EQ(player.Init(kWindow, &f, kCodecG722), 0);
    const struct {
        uint32_t value;
        int32_t device;
    } table[] = {{0, -10000}, {7, -9999}, {13107, -8001}, {32768, -5000}, {65534, -1},
                 {65535, 0},  {0xABCDFFFF, 0}, {0x00010000, -10000}};
    for (const auto &t : table) {
        EXPECT_EQ(player.SetVolume(t.value), 1);
        EXPECT_EQ(sound.System().Newest().volume, t.device) << t.value;
    }
    EXPECT_EQ(player.SetMute(1), 1);
    EXPECT_EQ(sound.System().Newest().volume, -10000);
    EXPECT_EQ(player.SetMute(0), 1);
    EXPECT_EQ(sound.System().Newest().volume, -10000); // the last volume set: 0x10000 -> 0
    EXPECT_EQ(player.SetVolume(32768), 1);
    EXPECT_EQ(player.SetMute(0), 1);
    EXPECT_EQ(sound.System().Newest().volume, -5000);
}

// At volume 26214 (-60 dB, a gain of 1/1000) the device plays the sound that much softer.
TEST(AudioPlayer, OutputAtTheBufferVolume)
{
    const Content c = G722Content(240);
    const Played full = PlayThrough(c, 600);
    const int64_t at = AfterSilence(full.output, c.reference, 16000);
    ASSERT_GE(at, 0);
    const Played soft = PlayThrough(c, 600, 26214); // the same timing, so the same start
    ASSERT_GE(soft.output.size(), size_t(at) + c.reference.size());
    for (size_t i = 0; i < c.reference.size(); i += 2) {
        const int16_t ref = int16_t(c.reference[i] | c.reference[i + 1] << 8);
        const size_t o = size_t(at) + i;
        const int16_t out = int16_t(soft.output[o] | soft.output[o + 1] << 8);
        ASSERT_LE(std::abs(out - ref * 1e-3), 1.0) << "sample " << i / 2;
    }
}

TEST(AudioPlayer, MuteSilencesAndClears)
{
    const Content c = G722Content(240);
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    ASSERT_TRUE(Started(player, c, false));
    // Constructed muted: without a callback nothing is decoded, nothing plays.
    for (size_t i = 0; i < 5; ++i)
        PostAndWait(player, SoundNode(c.payloads[i], uint32_t(i * 40)));
    EXPECT_FALSE(sound.System().Newest().playing);

    ASSERT_EQ(player.SetMute(0), 1);
    PostRun(player, sound, c, 5, 15);
    EXPECT_TRUE(sound.System().Newest().playing);
    const size_t heard = sound.Output().size();
    ASSERT_EQ(player.SetMute(1), 1);
    // Muted: frames are not written, the buffer was cleared, the volume is -10000.
    PostRun(player, sound, c, 15, 30);
    sound.Advance(3000);
    ASSERT_EQ(player.SetMute(0), 1); // the old content does not come back
    sound.Advance(3000);
    const Bytes out = sound.Output();
    ASSERT_GT(out.size(), heard);
    EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(heard), out.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(sound.System().Newest().volume, 0);
}

TEST(AudioPlayer, SetVolumeWhileMutedUnmutes)
{
    const Content c = G722Content(240);
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    ASSERT_TRUE(Started(player, c, false));
    ASSERT_EQ(player.SetMute(1), 1);
    ASSERT_EQ(player.SetVolume(65535), 1);
    EXPECT_EQ(sound.System().Newest().volume, 0);
    PostRun(player, sound, c, 0, 10);
    EXPECT_TRUE(sound.System().Newest().playing);
    const Bytes out = sound.Output();
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != 0; }));
}

// Muted with a host callback: MPEG and G.722 frames are decoded for the callback, and
// nothing is written to the device.
TEST(AudioPlayer, MutedWithCallbackDecodesForTheCallbackOnly)
{
    const Content c = G722Content(240);
    VirtualSound sound(kOneClock);
    ScopedCallback cb;
    AudioPlayer player;
    ASSERT_EQ(player.Init(kWindow, &c.format, c.codec), 0);
    cb.Attach(player, 7);
    ASSERT_EQ(player.Start(), 0);
    PostRun(player, sound, c, 0, 10, 100);
    player.Close();
    std::lock_guard guard(cb.record.lock);
    EXPECT_EQ(cb.record.calls, 10);
    EXPECT_EQ(cb.record.wrongKind, 0);
    EXPECT_TRUE(std::equal(cb.record.pcm.begin(), cb.record.pcm.end(), c.reference.begin()));
    EXPECT_EQ(cb.record.timestamps.front(), 100u);
    EXPECT_EQ(cb.record.timestamps.back(), 100u + 9 * 40);
    const QELVANO_AudioFrameInfo &info = cb.record.infos.front();
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplesPerSecond, 16000);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.length, 1280);
    const Bytes out = sound.Output();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

// A resync frame (a seek) drops the sound written ahead and is heard at once, the sound
// after it following on without a gap.
TEST(AudioPlayer, ResyncStartsTheSoundAnew)
{
    const Content c = G722Content(240);
    VirtualSound sound(kOneClock);
    ScopedCallback cb;
    AudioPlayer player;
    ASSERT_EQ(player.Init(kWindow, &c.format, c.codec), 0);
    cb.Attach(player);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.SetMute(0), 1);
    PostRun(player, sound, c, 0, 10);
    // Two frames ahead of their time, as the engine posts them.
    PostAndWait(player, SoundNode(c.payloads[10], 400));
    PostAndWait(player, SoundNode(c.payloads[11], 440));
    const size_t before = sound.Output().size();
    // The jump: the resync frame and the ones after come from later in the stream.
    PostAndWait(player, SoundNode(c.payloads[12], 5480, format::kFrameResync));
    EXPECT_TRUE(sound.System().Newest().playing);
    sound.Advance(40);
    PostRun(player, sound, c, 13, 20, 5000);
    sound.Advance(600);
    const Bytes out = sound.Output();
    Bytes expected;
    {
        std::lock_guard guard(cb.record.lock);
        ASSERT_EQ(cb.record.pcm.size(), 20u * 1280);
        expected.assign(cb.record.pcm.begin() + 12 * 1280, cb.record.pcm.end());
    }
    // From the resync on: the resync frame's sound and on, the two frames before unheard.
    const Bytes after(out.begin() + ptrdiff_t(before), out.end());
    EXPECT_EQ(AfterSilence(after, expected, 0), 0);
    const SoundOutputStats stats = player.Stats();
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_EQ(stats.silenceFrames, 0u);
}

// StopThread with play-out lets what was written ahead play to its end; without, or with
// the flag cleared, it stops at once.
TEST(AudioPlayer, EndOfFilePlaysOut)
{
    const Content c = G722Content(240);
    for (const bool playOut : {true, false}) {
        VirtualSound sound(kOneClock);
        AudioPlayer player;
        ASSERT_TRUE(Started(player, c));
        const size_t frames = 12;
        PostRun(player, sound, c, 0, 8);
        // The last four 160 ms ahead of their time, as the engine posts them.
        for (size_t i = 8; i < frames; ++i)
            PostAndWait(player, SoundNode(c.payloads[i], uint32_t(i * 40)));
        // The clock runs on (in real time) while StopThread polls.
        std::atomic<bool> stopped{false};
        std::thread ticker([&] {
            while (!stopped) {
                sound.Advance(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::atomic<bool> flag{playOut};
        player.StopThread(&flag);
        stopped = true;
        ticker.join();
        EXPECT_FALSE(sound.System().Newest().playing);
        const Bytes out = sound.Output();
        const Bytes all(c.reference.begin(), c.reference.begin() + ptrdiff_t(frames * 1280));
        const int64_t at = AfterSilence(out, Bytes(all.begin(), all.begin() + 2560), 16000);
        ASSERT_GE(at, 0);
        const bool complete =
            out.size() >= size_t(at) + all.size() &&
            std::equal(all.begin(), all.end(), out.begin() + at);
        EXPECT_EQ(complete, playOut) << "play-out " << playOut;
        // Played out: stopped soon after the last byte written (15360), within a few
        // polls of the cursor.
        const uint32_t cursor = sound.System().Newest().playCursor;
        if (playOut) {
            EXPECT_GE(cursor, frames * 1280);
            EXPECT_LE(cursor, frames * 1280 + 16000);
        }
    }
}

TEST(AudioPlayer, WithoutDeviceTheCallbackStillGetsThePcm)
{
    const Content c = G722Content(240);
    for (const int failure : {0, 1, 2}) {
        VirtualSound sound(kOneClock);
        if (failure == 0)
            sound.System().FailCreates(1);
        if (failure == 1)
            sound.System().FailBufferCreates(1);
        ScopedCallback cb;
        AudioPlayer player;
        ASSERT_EQ(player.Init(kWindow, &c.format, c.codec), 0);
        cb.Attach(player);
        ASSERT_EQ(player.Start(), 0);
        EXPECT_EQ(player.SetVolume(65535), failure == 2 ? 1 : 0);
        EXPECT_EQ(player.SetMute(0), failure == 2 ? 1 : 0);
        PostRun(player, sound, c, 0, 10);
        if (failure == 2)
            sound.System().LoseDevices(); // unplugged while it plays
        PostRun(player, sound, c, 10, c.payloads.size());
        player.StopThread();
        player.Close();
        std::lock_guard guard(cb.record.lock);
        EXPECT_TRUE(cb.record.pcm == c.reference) << "failure " << failure;
    }
}

// A later SetWindow makes the output a failed Init could not.
TEST(AudioPlayer, SetWindowCreatesTheMissingOutput)
{
    const Content c = G722Content(240);
    VirtualSound sound(kOneClock);
    sound.System().FailCreates(1);
    AudioPlayer player;
    ASSERT_EQ(player.Init(kWindow, &c.format, c.codec), 0);
    EXPECT_EQ(player.SetMute(0), 0);
    EXPECT_EQ(player.SetWindow(kWindow, &c.format), 1);
    EXPECT_EQ(player.SetWindow(kWindow, &c.format), 0); // it exists now
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.SetMute(0), 1);
    PostRun(player, sound, c, 0, 10);
    EXPECT_TRUE(sound.System().Newest().playing);
}

// The worker follows a callback set or cleared and an output made while it runs, from
// the next frame on.
TEST(AudioPlayer, ChangesWhileTheWorkerRunsApplyToTheNextFrame)
{
    const Content c = G722Content(240);
    VirtualSound sound(kOneClock);
    sound.System().FailCreates(1);
    ScopedCallback cb;
    AudioPlayer player;
    ASSERT_EQ(player.Init(kWindow, &c.format, c.codec), 0);
    ASSERT_EQ(player.Start(), 0);
    PostRun(player, sound, c, 0, 3); // no callback, no device: dropped unheard
    cb.Attach(player);
    PostRun(player, sound, c, 3, 6);
    EXPECT_EQ(player.SetWindow(kWindow, &c.format), 1);
    ASSERT_EQ(player.SetVolume(65535), 1);
    PostRun(player, sound, c, 6, 12);
    player.SetDecodeCallBack(nullptr, 0, 0);
    PostRun(player, sound, c, 12, 14);
    player.StopThread();
    {
        std::lock_guard guard(cb.record.lock);
        EXPECT_EQ(cb.record.timestamps, (std::vector<uint32_t>{120, 160, 200, 240, 280, 320, 360, 400, 440}));
    }
    // The output made while the worker ran plays the frames from there on.
    const Bytes out = sound.Output();
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != 0; }));
}

TEST(AudioPlayer, PostNeedsARunningWorker)
{
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    const Bytes payload(240, 0x55);
    EXPECT_FALSE(player.Post(SoundNode(payload, 0)));
    ASSERT_EQ(player.Init(kWindow, &f, kCodecG722), 0);
    EXPECT_FALSE(player.Post(SoundNode(payload, 0)));
    ASSERT_EQ(player.Start(), 0);
    EXPECT_TRUE(player.Post(SoundNode(payload, 0)));
    player.StopThread();
    EXPECT_FALSE(player.Post(SoundNode(payload, 0)));
    EXPECT_EQ(player.Pending(), 0);
    ASSERT_EQ(player.Start(), 0); // a new worker after StopThread
    EXPECT_TRUE(player.Post(SoundNode(payload, 0)));
    EXPECT_TRUE(test::WaitIdle(player));
}

// The engine thread posts while at most one frame waits, so it waits for room only when
// two do: the worker tells it of room then, not for every frame it takes (a wake-up for
// nothing at every sound frame at normal speed). Every frame finished with none left is
// told as idle.
std::atomic<bool> g_holdWorker{false};
std::atomic<int> g_heldCalls{0};
void HoldingCallback(int32_t, int32_t, void *, int32_t)
{
    ++g_heldCalls;
    while (g_holdWorker)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(AudioPlayer, RoomIsToldOnlyAfterTwoFramesWaited)
{
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    std::atomic<int> rooms{0}, idles{0};
    player.SetFrameEvents([&](bool inputEmpty, bool idle) {
        rooms += inputEmpty && !idle;
        idles += idle && !inputEmpty;
    });
    const WaveFormat f = PcmFormat(1, 16000);
    ASSERT_EQ(player.Init(kWindow, &f, kCodecG722), 0);
    player.SetDecodeCallBack(&HoldingCallback, 3, 0);
    ASSERT_EQ(player.Start(), 0);
    const Bytes payload(240, 0x55);
    for (uint32_t i = 0; i < 5; ++i)
        PostAndWait(player, SoundNode(payload, 40 * i));
    EXPECT_EQ(rooms, 0);
    EXPECT_EQ(idles, 5);

    // The worker is held in the callback of one frame while two more are posted.
    g_heldCalls = 0;
    g_holdWorker = true;
    ASSERT_TRUE(player.Post(SoundNode(payload, 200)));
    for (int i = 0; i < 5000 && g_heldCalls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_heldCalls, 1);
    ASSERT_TRUE(player.Post(SoundNode(payload, 240)));
    ASSERT_TRUE(player.Post(SoundNode(payload, 280)));
    EXPECT_EQ(player.Pending(), 2);
    g_holdWorker = false;
    ASSERT_TRUE(test::WaitIdle(player));
    EXPECT_EQ(g_heldCalls, 3);
    EXPECT_EQ(rooms, 1);
    EXPECT_EQ(idles, 6);
    player.Close();
}

// The engine thread stops the output (a pause) while a host thread's Play starts the
// worker and a Stop ends it: the sanitizer pass sees the two threads' accesses.
TEST(AudioPlayer, StopOutputBesideStartAndStop)
{
    VirtualSound sound(kOneClock);
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    ASSERT_EQ(player.Init(kWindow, &f, kCodecG722), 0);
    std::atomic<bool> go{true};
    std::thread engine([&] {
        while (go)
            player.StopOutput();
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(player.Start(), 0);
        player.StopThread();
    }
    go = false;
    engine.join();
}

// The voice path's pieces: 484 bytes each, the last one shorter; a piece that does not
// hold the frame it declares is skipped, not decoded past its end.
TEST(AudioPlayer, VoicePiecesHoldTheirFrames)
{
    const Content big = VoiceContent(480, 1, 1.0); // 484-byte frames, 480 samples each
    const Content small = VoiceContent(160, 1, 1.0); // 164-byte frames
    const Bytes &f484 = big.payloads[0];
    ASSERT_EQ(f484.size(), 484u);
    const Bytes &f164 = small.payloads[0];
    const struct {
        Bytes payload;
        size_t samples;
    } cases[] = {
        {test::Concat({f484, big.payloads[1]}), 960},      // 968 bytes: two frames
        {test::Concat({f484, Bytes(16, 0)}), 480},          // 484 + 16: the 16 hold no frame
        {test::Concat({f484, Bytes(f484.begin(), f484.begin() + 300)}), 480}, // declares 484
        {Bytes(f164.begin(), f164.begin() + 100), 0},       // declares 164 in 100 bytes
        {f164, 160},
        {test::Concat({f164, f164}), 160}, // one piece of 328 bytes: its frame ends at 164
    };
    for (const auto &t : cases) {
        VirtualSound sound(kOneClock);
        ScopedCallback cb;
        AudioPlayer player;
        const WaveFormat f = PcmFormat(1, 8000);
        ASSERT_EQ(player.Init(kWindow, &f, kCodecVoice), 0);
        cb.Attach(player);
        ASSERT_EQ(player.Start(), 0);
        PostAndWait(player, SoundNode(t.payload, 0));
        player.Close();
        std::lock_guard guard(cb.record.lock);
        EXPECT_EQ(cb.record.pcm.size(), 2 * t.samples) << t.payload.size() << " bytes";
    }
}

// Random bytes, cut frames, frames with absurd lengths: decoded or dropped, and the
// sanitizers see nothing read or written outside a buffer.
TEST(AudioPlayer, DamagedPayloadsOfEveryCodec)
{
    std::mt19937 rng(11);
    const Content mp2 = MpegContent("mp2_32k.mp2", 32000, 2);
    const Content mp3 = MpegContent("mp3_24k.mp3", 24000, 2);
    const Content g722 = G722Content(240);
    const Content voice = VoiceContent(480, 2, 2.0);
    for (const Content *c : {&mp2, &mp3, &g722, &voice}) {
        VirtualSound sound(kOneClock);
        ScopedCallback cb;
        AudioPlayer player;
        ASSERT_EQ(player.Init(kWindow, &c->format, c->codec), 0);
        cb.Attach(player);
        ASSERT_EQ(player.Start(), 0);
        ASSERT_EQ(player.SetMute(0), 1);
        for (int i = 0; i < 300; ++i) {
            Bytes p = c->payloads[size_t(i) % c->payloads.size()];
            switch (rng() % 5) {
            case 0: // random bytes of any length
                p.resize(rng() % 3000);
                for (uint8_t &b : p)
                    b = uint8_t(rng());
                break;
            case 1: // cut
                p.resize(rng() % (p.size() + 1));
                break;
            case 2: // bytes flipped
                for (int k = 0; k < 8 && !p.empty(); ++k)
                    p[rng() % p.size()] ^= uint8_t(1 + rng() % 255);
                break;
            case 3: // voice-frame headers declaring the most, MPEG sync runs
                p.assign(1 + rng() % 2000, 0xFF);
                for (size_t k = 0; k + 4 <= p.size(); k += 484)
                    p[k] = 0, p[k + 1] = 1, p[k + 2] = 0xFF;
                break;
            default: // as it was
                break;
            }
            ASSERT_TRUE(player.Post(SoundNode(p, uint32_t(i))));
            if (i % 2) {
                ASSERT_TRUE(test::WaitIdle(player));
            }
            sound.Advance(20);
        }
        // A record whose descriptor declares more sound than it holds: no payload.
        format::FrameNodePtr node = SoundNode(c->payloads[0], 0);
        node->record[28] = 0xFF, node->record[29] = 0xFF;
        node->length -= 10;
        ASSERT_TRUE(player.Post(std::move(node)));
        ASSERT_TRUE(test::WaitIdle(player));
        player.Close();
    }
}

// SetVolume, SetMute and Post from other threads while the worker writes.
TEST(AudioPlayer, ControlsRaceSafelyWithTheWorker)
{
    const Content c = MpegContent("mp2_16k.mp2", 16000, 1);
    VirtualSound sound(kOneClock);
    ScopedCallback cb;
    AudioPlayer player;
    ASSERT_EQ(player.Init(kWindow, &c.format, c.codec), 0);
    cb.Attach(player);
    ASSERT_EQ(player.Start(), 0);
    std::atomic<bool> done{false};
    std::thread volume([&] {
        for (uint32_t v = 0; !done; v += 977)
            player.SetVolume(v);
    });
    std::thread mute([&] {
        for (int m = 0; !done; m ^= 1) {
            player.SetMute(m);
            std::this_thread::yield();
        }
    });
    std::thread clock([&] {
        while (!done) {
            sound.Advance(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread output([&] {
        while (!done) {
            player.StopOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    int accepted = 0;
    for (int round = 0; round < 3; ++round)
        for (const Bytes &p : c.payloads) {
            while (player.Pending() > 1)
                std::this_thread::yield();
            accepted += player.Post(SoundNode(p, 0)) ? 1 : 0;
        }
    EXPECT_TRUE(test::WaitIdle(player));
    done = true;
    volume.join();
    mute.join();
    clock.join();
    output.join();
    player.Close();
    EXPECT_EQ(accepted, 3 * int(c.payloads.size()));
    std::lock_guard guard(cb.record.lock);
    EXPECT_EQ(cb.record.calls, accepted);
}

} // namespace

// A new sound codec closes the player and starts it again on the engine thread while a
// host's Play may start it: one worker at a time, never a running one dropped unjoined
// (which hung the starter), and Start on a closed player runs nothing until Init.
TEST(AudioPlayer, StartRacingACodecChangeKeepsOneWorker)
{
    VirtualSound sound;
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    ASSERT_EQ(player.Init(kWindow, &f, kCodecG722), 0);
    ASSERT_EQ(player.Start(), 0);
    std::atomic<bool> changing{true};
    std::thread host([&] {
        while (changing)
            EXPECT_EQ(player.Start(), 0);
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(player.Init(kWindow, &f, i % 2 ? kCodecG722 : kCodecMpegAudio), 0);
        ASSERT_EQ(player.Start(), 0);
    }
    changing = false;
    host.join();
    EXPECT_TRUE(player.Post(SoundNode(Bytes(240, 0x55), 0)));
    player.Close();
    EXPECT_EQ(player.Start(), 0);
    EXPECT_FALSE(player.Post(SoundNode(Bytes(240, 0x55), 0))); // closed: no worker
}

} // namespace qelvano::audio
