// The audio player through the alsa backend on ALSA's file plugin over its null plugin,
// on the real clock: the bytes that reach the device are the decoded PCM from its first
// sample, in order, across three passes round the three-second buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/alsa/dsound.h"
#include "tests/audio/mpeg_stream.h"
#include "tests/audio/player_support.h"

namespace qelvano::audio {
namespace {

namespace fs = std::filesystem;

TEST(AudioPlayerAlsa, DeviceGetsTheDecodedPcm)
{
    const fs::path dir = fs::temp_directory_path() / ("qelvano-alsa-player-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path raw = dir / "played.raw";
    std::ofstream(dir / "asound.conf") << "pcm.qelvano_capture { type file slave.pcm { type null } "
                                       << "file \"" << raw.string() << "\" format \"raw\" }\n";
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    std::unique_ptr<platform::dsound::SoundSystem> alsa =
        platform::dsound::CreateAlsaSoundSystem("qelvano_capture");
    platform::dsound::testing::SoundSystemOverride use(*alsa);

    // Ten seconds of MP2 (a chirp with noise), each frame posted 300 ms before it is due,
    // as the engine posts sound ahead of its pictures.
    const test::MpegStream s = test::ReadMpegStream("mp2_16k_10s.mp2");
    const test::Bytes reference = test::ReferenceDecode(s.bytes, 16000);
    ASSERT_GT(s.frames.size(), 130u);
    test::ScopedCallback cb;
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    ASSERT_EQ(player.Init(test::kWindow, &f, kCodecMpegAudio), 0);
    cb.Attach(player);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.SetVolume(65535), 1);
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < s.frames.size(); ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(int64_t(k) * 72 - 300));
        while (player.Pending() > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(player.Post(test::SoundNode(s.frames[k], uint32_t(k * 72), k == 0 ? format::kFrameResync : 0)));
    }
    ASSERT_TRUE(test::WaitIdle(player));
    // The end plays out, as at the end of a file.
    const std::atomic<bool> playOut{true};
    player.StopThread(&playOut);
    const SoundOutputStats stats = player.Stats();
    player.Close();

    std::ifstream in(raw, std::ios::binary);
    const test::Bytes played{std::istreambuf_iterator<char>(in), {}};
    fs::remove_all(dir);
    ASSERT_TRUE(cb.record.pcm == reference);
    EXPECT_GE(test::AfterSilence(played, reference, 16000), 0)
        << played.size() << " bytes reached the device, " << reference.size() << " decoded";
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_EQ(stats.framesWritten, reference.size() / 2);
}

} // namespace
} // namespace qelvano::audio
