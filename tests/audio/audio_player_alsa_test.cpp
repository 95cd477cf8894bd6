// The audio player through the alsa backend on ALSA's file plugin over its null plugin:
// the bytes that reach the device are the decoded PCM, after the silence of the
// gathering, in order.
#include <gtest/gtest.h>

#include <unistd.h>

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

    // Two seconds of MP2: less than one pass round the buffer, so frames may come as fast
    // as the worker takes them without overtaking the cursor.
    const test::MpegStream s = test::ReadMpegStream("mp2_16k.mp2");
    const test::Bytes reference = test::ReferenceDecode(s.bytes, 16000);
    test::ScopedCallback cb;
    AudioPlayer player;
    const WaveFormat f = PcmFormat(1, 16000);
    ASSERT_EQ(player.Init(test::kWindow, &f, kCodecMpegAudio), 0);
    cb.Attach(player);
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.SetVolume(65535), 1);
    uint32_t timestamp = 0;
    for (std::span<const uint8_t> frame : s.frames) {
        while (player.Pending() > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(player.Post(test::SoundNode(frame, timestamp += 72)));
    }
    ASSERT_TRUE(test::WaitIdle(player));
    // Everything was written at once: let the device play it all (2 s, with room).
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    player.Close();

    std::ifstream in(raw, std::ios::binary);
    const test::Bytes played{std::istreambuf_iterator<char>(in), {}};
    fs::remove_all(dir);
    ASSERT_TRUE(cb.record.pcm == reference);
    EXPECT_GE(test::AfterSilence(played, reference, 16000), 0)
        << played.size() << " bytes reached the device, " << reference.size() << " decoded";
}

} // namespace
} // namespace qelvano::audio
