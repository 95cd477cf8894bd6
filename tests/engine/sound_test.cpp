// The engine's sound hand-over with the real audio player on the virtual sound device:
// sound frames reach the audio worker oldest first with the video frame they ride on,
// mute and volume are forwarded, and embedded headers switch the sound path.
#include <gtest/gtest.h>

#include <mutex>

#include "audio/audio_player.h"
#include "tests/audio/player_support.h"
#include "tests/engine/engine_harness.h"
#include "tests/tools/test_files.h"
#include "tools/elementary/elementary.h"

namespace qelvano::engine::test {
namespace {

// Both kinds of callback, in order.
struct Heard {
    std::mutex lock;
    std::vector<uint32_t> sound; // timestamps of the sound frames
    size_t pictures = 0;
    // Callback is a static function that ignores its last argument, so it finds the running test's
    // object through this pointer. SetUp must set it before an engine can call back.
    static Heard *current;
    static void Callback(int32_t, int32_t kind, void *info, int32_t)
    {
        // The callback can run on the engine's workers while the test thread waits, so the list
        // and the counter change only under the lock.
        std::lock_guard guard(current->lock);
        if (kind == QELVANO_FRAME_AUDIO)
            current->sound.push_back(static_cast<const QELVANO_AudioFrameInfo *>(info)->timestamp);
        else
            ++current->pictures;
    }
};
Heard *Heard::current = nullptr;

std::vector<uint8_t> SoundRecord(std::span<const uint8_t> payload, uint32_t timestamp)
{
    // The size field takes 16 bits, so a payload must stay below 65536 bytes.
    return MakeRecord(format::MakeShortHeader(timestamp, 0, uint16_t(payload.size()), false, 0), payload);
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Heard::current = &heard;
        mp2 = qelvano::testing::ReadBytes("content/es/mp2_16k_mono_4s.mp2");
        frames = elementary::SplitMpegAudio(mp2).frames;
        // The frames must outlast the video: 25 pictures of 40 ms make 1000 ms, which takes 14
        // sound frames of 72 ms plus the two sent ahead, 16 in all.
        ASSERT_GT(frames.size(), 20u);
        video = LoadClip("h264_4s.h264", format::kVideoH264, {.limit = 25});
    }
    std::unique_ptr<PlaybackEngine> Make(platform::WindowHandle window)
    {
        auto e = std::make_unique<PlaybackEngine>();
        e->SetWindow(window, 0);
        e->SetQueueReserve(50);
        StreamInfo info;
        info.width = video.width;
        info.height = video.height;
        info.videoCodec = format::kVideoH264;
        info.hasAudio = true;
        // Channels, rate and codec describe the mp2 clip. At 16000 Hz its 1152 samples per frame
        // last 72 ms, the step used for the sound timestamps.
        info.channels = 1;
        info.sampleRate = 16000;
        info.audioCodec = audio::kCodecMpegAudio;
        e->SetStreamInfo(info);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(e->Create(video.width, video.height), 0);
        e->SetDecodeCallBack(&Heard::Callback, 5, 0);
        e->ClearQueue();
        // With no pre-buffer, playing starts without waiting for a number of frames to collect.
        e->SetBufferFrames(0);
        return e;
    }
    // The span points into mp2, which must not change while it is in use; j must be below
    // frames.size().
    std::span<const uint8_t> Sound(size_t j) { return {mp2.data() + frames[j].offset, frames[j].size}; }

    // The engine is a local of each test body, so it is destroyed before these members and its
    // callbacks cannot outlive heard.
    audio::test::VirtualSound sound;
    VirtualScreen screen;
    Heard heard;
    std::vector<uint8_t> mp2;
    std::vector<elementary::Unit> frames;
    Clip video;
};

TEST_F(SoundTest, SoundFramesArriveOldestFirstWithTheirVideoFrames)
{
    auto engine = Make(screen.Window());
    // Two sound frames before any video frame, then sound after the picture of the same
    // or the latest earlier time (72 ms frames against 40 ms pictures).
    std::vector<std::pair<bool, std::vector<uint8_t>>> order;
    size_t j = 0;
    order.push_back({false, SoundRecord(Sound(j), 0)});
    ++j;
    order.push_back({false, SoundRecord(Sound(j), 0)});
    ++j;
    std::vector<uint32_t> soundTimes = {0, 0};
    for (size_t i = 0; i < video.records.size(); ++i) {
        order.push_back({true, video.records[i]});
        // Each picture takes the sound that starts within its 40 ms: picture 0 takes 0, picture 1
        // (40 to 79) takes 72, picture 2 (80 to 119) takes none, picture 3 takes 144. j is at
        // least 2 here, so the unsigned subtraction cannot wrap.
        while (j < frames.size() && (j - 2) * 72 < video.timestamps[i] + 40 && (j - 2) * 72 >= video.timestamps[i]) {
            const uint32_t ts = uint32_t(j - 2) * 72;
            order.push_back({false, SoundRecord(Sound(j), ts)});
            soundTimes.push_back(ts);
            ++j;
        }
    }
    ASSERT_EQ(engine->Start(), 0);
    for (const auto &entry : order) {
        const auto push = [&] {
            const std::vector<uint8_t> &r = entry.second;
            return entry.first ? engine->PushVideo(r.data(), uint32_t(r.size()), false, true)
                               : engine->PushAudio(r.data(), uint32_t(r.size()), false, true);
        };
        // A refused push returns 0 and the same record is offered again, so a full queue neither
        // loses a frame nor changes the order.
        while (!push())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine->EndOfStream();
    // The counts are complete only once the engine has drained; the limit of about 20 s turns a
    // stall into a failure.
    for (int i = 0; i < 20000 && !engine->Drained(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(engine->Drained());
    std::lock_guard guard(heard.lock);
    EXPECT_EQ(heard.pictures, video.records.size());
    EXPECT_EQ(heard.sound, soundTimes) << "every sound frame, in the order pushed";
}

TEST_F(SoundTest, MuteAndVolumeAreForwardedAndHeadersSwitchTheSoundPath)
{
    auto engine = Make(screen.Window());
    ASSERT_EQ(engine->Start(), 0);
    // The result tells whether there is an audio player to forward to: 1 here, 0 at the end of the
    // test.
    EXPECT_EQ(engine->SetVolume(30000), 1);
    EXPECT_EQ(engine->SetMute(1), 1);
    // A header that keeps the sound codec but changes the sample rate: untouched. One
    // that says there is no sound: the audio player goes.
    Clip change = LoadClip("h264_4s.h264", format::kVideoH264, {.longForm = true, .embedAt = {0, 1}, .limit = 2});
    // The embedded stream header lies behind the descriptor and the long frame header; it is
    // overwritten in place, so the record keeps its size.
    const size_t at = format::kDescriptorSize + format::kLongHeaderSize;
    for (size_t k = 0; k < 2; ++k) {
        // Video codec and size stay those of the running stream, leaving only the sound fields to
        // differ.
        format::StreamHeader h = MakeStreamHeader(format::kVideoH264, video.width, video.height, true,
                                                  audio::kCodecMpegAudio);
        h.sampleRate = 24000;
        if (k == 1)
            h.hasAudio = 0;
        format::SerializeStreamHeader(h, std::span(change.records[k].data() + at, 60));
    }
    ASSERT_EQ(engine->PushVideo(change.records[0].data(), uint32_t(change.records[0].size()), false, true), 1);
    // Waits until the first header has been dealt with; checking mute earlier could pass before
    // the engine had seen it.
    for (int i = 0; i < 5000 && !engine->Drained(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(engine->SetMute(0), 1) << "the sample rate alone changes nothing";
    ASSERT_EQ(engine->PushVideo(change.records[1].data(), uint32_t(change.records[1].size()), false, true), 1);
    // The player goes some time after the push returns, so SetMute serves as the probe and is
    // repeated until it reports 0.
    for (int i = 0; i < 5000 && engine->SetMute(0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(engine->SetMute(0), 0) << "no sound: no audio player";
    EXPECT_EQ(engine->SetVolume(100), 0);
    // Losing the sound must leave the video decoder in place.
    EXPECT_TRUE(engine->HasDecoder());
}

} // namespace
} // namespace qelvano::engine::test
