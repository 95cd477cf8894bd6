// The alsa sound backend against a real ALSA PCM that needs no sound card: the file
// plugin over the null plugin, from a configuration this test writes, so the bytes that
// reach the device can be compared with what the buffer held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/alsa/dsound.h"
#include "platform/dsound.h"
#include "platform/testing.h"

namespace qelvano::platform::dsound {
namespace {

namespace fs = std::filesystem;

constexpr WindowHandle kWindow = 0x99;

// ALSA_CONFIG_PATH at a configuration of one PCM, "qelvano_capture", that writes what it
// is given to a raw file; made once per process, before ALSA first reads its files.
struct Capture {
    fs::path dir = fs::temp_directory_path() / ("qelvano-alsa-" + std::to_string(getpid()));
    fs::path raw = dir / "played.raw";

    Capture()
    {
        fs::create_directories(dir);
        const fs::path conf = dir / "asound.conf";
        std::ofstream(conf) << "pcm.qelvano_capture {\n  type file\n  slave.pcm { type null }\n"
                            << "  file \"" << raw.string() << "\"\n  format \"raw\"\n}\n"
                            << "pcm.!default { type plug slave.pcm \"qelvano_capture\" }\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    ~Capture() { fs::remove_all(dir); }

    std::vector<int16_t> Played() const
    {
        std::ifstream in(raw, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }
};

const Capture &TheCapture()
{
    static const Capture capture;
    return capture;
}

WaveFormat Mono16k() { return {1, 1, 16000, 32000, 2, 16, 0}; }

class AlsaDevice : public ::testing::Test {
protected:
    AlsaDevice() : capture_(TheCapture()), system_(CreateAlsaSoundSystem("qelvano_capture")) {}

    std::shared_ptr<SoundBuffer> Buffer(uint32_t bytes, bool volume = true)
    {
        std::shared_ptr<SoundDevice> device;
        EXPECT_EQ(system_->Create(device), kOk);
        if (!device)
            return nullptr;
        EXPECT_EQ(device->SetCooperativeLevel(kWindow, kCooperativePriority), kOk);
        const WaveFormat f = Mono16k();
        BufferDesc d;
        d.flags = volume ? kBufferCtrlVolume : 0;
        d.bufferBytes = bytes;
        d.format = &f;
        std::shared_ptr<SoundBuffer> buffer;
        EXPECT_EQ(device->CreateSoundBuffer(d, buffer), kOk);
        return buffer;
    }

    // Sample i of the buffer holds the value 1 + i.
    static void FillRamp(SoundBuffer &b, uint32_t bytes)
    {
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        ASSERT_EQ(b.Lock(0, bytes, &p1, &n1, &p2, &n2, 0), kOk);
        for (uint32_t i = 0; i < n1 / 2; ++i)
            static_cast<int16_t *>(p1)[i] = int16_t(1 + i);
        ASSERT_EQ(b.Unlock(p1, n1, p2, n2), kOk);
    }

    static void PlayFor(SoundBuffer &b, int ms)
    {
        ASSERT_EQ(b.Play(0, 0, kPlayLooping), kOk);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    const Capture &capture_;
    std::unique_ptr<SoundSystem> system_;
};

// The device gets the buffer round and round from the cursor, unchanged at volume 0,
// about as fast as it plays.
TEST_F(AlsaDevice, DeviceGetsTheLoopingBuffer)
{
    constexpr uint32_t kBytes = 8000; // 250 ms
    std::shared_ptr<SoundBuffer> b = Buffer(kBytes);
    ASSERT_TRUE(b);
    FillRamp(*b, kBytes);
    const auto start = std::chrono::steady_clock::now();
    PlayFor(*b, 700);
    uint32_t play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), kOk);
    EXPECT_LT(play, kBytes);
    ASSERT_EQ(b->Stop(), kOk);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AlsaFeederStats stats;
    ASSERT_TRUE(AlsaBufferStats(*b, stats));
    b.reset(); // closes the device, which writes out what it holds

    const std::vector<int16_t> played = capture_.Played();
    ASSERT_EQ(played.size(), stats.framesWritten);
    // Never more than real time plus the device's own buffer, and not far behind it.
    EXPECT_LE(double(played.size()), seconds * 16000 + stats.bufferFrames + stats.periodFrames);
    EXPECT_GE(played.size(), 16000u * 6 / 10);
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], int16_t(1 + i % (kBytes / 2))) << "frame " << i;
}

// At a volume the device gets the samples scaled; a fresh buffer plays silence.
TEST_F(AlsaDevice, VolumeAndSilence)
{
    {
        std::shared_ptr<SoundBuffer> fresh = Buffer(3200);
        ASSERT_TRUE(fresh);
        PlayFor(*fresh, 100);
    }
    const std::vector<int16_t> silence = capture_.Played();
    ASSERT_FALSE(silence.empty());
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t s) { return s == 0; }));

    std::shared_ptr<SoundBuffer> b = Buffer(16000);
    ASSERT_TRUE(b);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(0, 16000, &p1, &n1, &p2, &n2, 0), kOk);
    for (uint32_t i = 0; i < n1 / 2; ++i)
        static_cast<int16_t *>(p1)[i] = int16_t((i * 37) % 60000 - 30000);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
    ASSERT_EQ(b->SetVolume(-600), kOk); // -6 dB
    int32_t volume = 0;
    ASSERT_EQ(b->GetVolume(&volume), kOk);
    EXPECT_EQ(volume, -600);
    PlayFor(*b, 150);
    b.reset();
    const std::vector<int16_t> played = capture_.Played();
    ASSERT_FALSE(played.empty());
    const double gain = std::pow(10.0, -600 / 2000.0);
    for (size_t i = 0; i < played.size(); ++i) {
        const int16_t s = int16_t((i % 8000 * 37) % 60000 - 30000);
        ASSERT_LE(std::abs(played[i] - s * gain), 1.0) << i;
    }
}

// A new position is where the sound goes on: what the device had queued first, then the
// buffer from the new position, with nothing heard twice or left out.
TEST_F(AlsaDevice, SetPositionWhilePlaying)
{
    constexpr uint32_t kBytes = 32000; // one second
    std::shared_ptr<SoundBuffer> b = Buffer(kBytes);
    ASSERT_TRUE(b);
    FillRamp(*b, kBytes);
    PlayFor(*b, 200);
    ASSERT_EQ(b->SetCurrentPosition(20001), kOk); // sample 10000
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint32_t play = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
    EXPECT_GT(play, 20000u);
    b.reset();
    const std::vector<int16_t> played = capture_.Played();
    size_t jump = 1;
    while (jump < played.size() && played[jump] == played[jump - 1] + 1)
        ++jump;
    ASSERT_LT(jump, played.size());
    EXPECT_EQ(played[0], 1);
    EXPECT_EQ(played[jump], 10001); // sample 10000
    for (size_t i = jump; i < played.size(); ++i)
        ASSERT_EQ(played[i], int16_t(1 + (10000 + i - jump) % 16000)) << i;
}

TEST_F(AlsaDevice, StopHoldsTheCursor)
{
    std::shared_ptr<SoundBuffer> b = Buffer(32000);
    ASSERT_TRUE(b);
    PlayFor(*b, 150);
    ASSERT_EQ(b->Stop(), kOk);
    uint32_t a = 0, c = 0, status = 1;
    ASSERT_EQ(b->GetCurrentPosition(&a, nullptr), kOk);
    EXPECT_GT(a, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(b->GetCurrentPosition(&c, nullptr), kOk);
    EXPECT_EQ(a, c);
    ASSERT_EQ(b->GetStatus(&status), kOk);
    EXPECT_EQ(status, 0u);
    // Playing again goes on from there.
    PlayFor(*b, 100);
    ASSERT_EQ(b->GetCurrentPosition(&c, nullptr), kOk);
    EXPECT_NE(a, c);
}

// Two writers and the feeder on one buffer: every locked write lands whole.
TEST_F(AlsaDevice, LocksAgainstTheFeederAndEachOther)
{
    std::shared_ptr<SoundBuffer> b = Buffer(6400);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    std::atomic<bool> stop{false};
    auto writer = [&](int16_t value) {
        while (!stop) {
            void *p1 = nullptr, *p2 = nullptr;
            uint32_t n1 = 0, n2 = 0;
            ASSERT_EQ(b->Lock(0, 6400, &p1, &n1, &p2, &n2, 0), kOk);
            for (uint32_t i = 0; i < n1 / 2; ++i)
                static_cast<int16_t *>(p1)[i] = value;
            ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
        }
    };
    std::thread one(writer, int16_t(1111)), two(writer, int16_t(2222));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    one.join();
    two.join();
    b.reset();
    for (int16_t s : capture_.Played())
        ASSERT_TRUE(s == 0 || s == 1111 || s == 2222) << s;
}

TEST(AlsaBackend, DeviceThatDoesNotOpen)
{
    TheCapture();
    EXPECT_FALSE(AlsaDeviceOpens("qelvano_no_such_device"));
    std::unique_ptr<SoundSystem> system = CreateAlsaSoundSystem("qelvano_no_such_device");
    std::shared_ptr<SoundDevice> device;
    EXPECT_EQ(system->Create(device), kNoDriver);
    EXPECT_EQ(device, nullptr);
    // QELVANO_AUDIO=alsa on the configuration's default device works.
    platform::testing::AudioBackendOverride choice({AudioBackend::alsa, {}});
    EXPECT_TRUE(AlsaDeviceOpens("default"));
    EXPECT_EQ(DirectSoundCreate(device), kOk);
}

} // namespace
} // namespace qelvano::platform::dsound
