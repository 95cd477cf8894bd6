// The sound device: the interface's checks, the virtual backend's cursor and output on a
// clock the test moves, its faults and WAV file, and the choice of the backend.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/dsound.h"
#include "platform/testing.h"
#include "platform/virtual/dsound.h"

namespace qelvano::platform::dsound {
namespace {

// No window stands behind this handle; the device accepts the number as it is.
constexpr WindowHandle kWindow = 0x77;

// Fills the fields by position for 16-bit PCM. Pcm(2, 24000) gives 96000 bytes a second and a
// block of 4 bytes.
WaveFormat Pcm(uint16_t channels, uint32_t rate)
{
    return {1, channels, rate, rate * channels * 2u, uint16_t(channels * 2), 16, 0};
}

// Atomic because one test moves the time while other threads are calling into the device. The
// start value does not show in the output, which counts from when the device is made.
struct Clock {
    std::atomic<uint32_t> now{5000};
};

class VirtualDevice : public ::testing::Test {
protected:
    VirtualDevice() { MakeSystem(0); }

    // A new system whose device clock runs `ppm` off the test's clock.
    void MakeSystem(int32_t ppm)
    {
        VirtualSoundConfig c;
        c.clock = [this] { return clock_.now.load(); };
        c.keepOutput = true;
        c.clockPpm = ppm;
        system_ = std::make_unique<VirtualSoundSystem>(c);
    }

    // A looping 16-bit buffer of `bytes` bytes on a device with priority.
    std::shared_ptr<SoundBuffer> Buffer(uint32_t bytes, WaveFormat format = Pcm(1, 16000))
    {
        // This handle is dropped on return, so the tests work with a buffer whose device they no
        // longer hold. The format pointer below refers to the parameter and is good only until
        // then.
        std::shared_ptr<SoundDevice> device;
        EXPECT_EQ(system_->Create(device), kOk);
        EXPECT_EQ(device->SetCooperativeLevel(kWindow, kCooperativePriority), kOk);
        BufferDesc d;
        d.flags = kBufferCtrlVolume | kBufferGlobalFocus;
        d.bufferBytes = bytes;
        d.format = &format;
        std::shared_ptr<SoundBuffer> buffer;
        EXPECT_EQ(device->CreateSoundBuffer(d, buffer), kOk);
        return buffer;
    }

    // Writes samples `first`, `first + 1`, ... as 16-bit values at `offset`.
    static void WriteRamp(SoundBuffer &b, uint32_t offset, uint32_t bytes, int16_t first)
    {
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        ASSERT_EQ(b.Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), kOk);
        // One counter runs through both parts, so the ramp stays unbroken when the lock wraps past
        // the end of the buffer.
        int16_t v = first;
        for (uint32_t i = 0; i < n1 / 2; ++i)
            static_cast<int16_t *>(p1)[i] = v++;
        for (uint32_t i = 0; i < n2 / 2; ++i)
            static_cast<int16_t *>(p2)[i] = v++;
        ASSERT_EQ(b.Unlock(p1, n1, p2, n2), kOk);
    }

    // The output reaches up to the clock's present time: after a step of 1 ms, a call returns the
    // new samples without any other call to the device.
    std::vector<int16_t> Output()
    {
        const std::vector<uint8_t> out = system_->Output();
        std::vector<int16_t> s(out.size() / 2);
        std::memcpy(s.data(), out.data(), s.size() * 2);
        return s;
    }

    // Declared before system_, so it is destroyed after it; the system's clock function reads this
    // member.
    Clock clock_;
    std::unique_ptr<VirtualSoundSystem> system_;
};

TEST_F(VirtualDevice, DescriptionsAndLevels)
{
    std::shared_ptr<SoundDevice> device;
    ASSERT_EQ(system_->Create(device), kOk);
    const WaveFormat good = Pcm(2, 24000);
    BufferDesc secondary;
    secondary.bufferBytes = 4800;
    secondary.format = &good;
    std::shared_ptr<SoundBuffer> b;
    // The description itself is valid, so the refusal can only come from the missing cooperative
    // level.
    EXPECT_EQ(device->CreateSoundBuffer(secondary, b), kPrioLevelNeeded); // no level yet
    EXPECT_EQ(device->SetCooperativeLevel(0, kCooperativePriority), kOk); // no window: a headless host
    EXPECT_EQ(device->SetCooperativeLevel(kWindow, 7), kInvalidParam);
    ASSERT_EQ(device->SetCooperativeLevel(kWindow, kCooperativePriority), kOk);

    // Each variant changes a single field of the good format, so a refusal can be put down to that
    // field. A stereo 16-bit frame takes 4 bytes, which makes a blockAlign of 2 wrong and 4802
    // bytes not a whole number of frames.
    WaveFormat eightBit = good;
    eightBit.bitsPerSample = 8;
    WaveFormat badAlign = good;
    badAlign.blockAlign = 2;
    WaveFormat tag3 = good;
    tag3.formatTag = 3;
    const struct {
        uint32_t flags;
        uint32_t bytes;
        const WaveFormat *format;
        Result result;
    } cases[] = {
        {0, 4800, &good, kOk},
        {0, 4802, &good, kInvalidParam}, // not whole sample frames
        {0, 0, &good, kInvalidParam},
        {0, 4800, nullptr, kInvalidParam},
        {0, 4800, &eightBit, kBadFormat},
        {0, 4800, &badAlign, kBadFormat},
        {0, 4800, &tag3, kBadFormat},
        {kBufferPrimary, 0, nullptr, kOk},
        {kBufferPrimary, 4800, nullptr, kInvalidParam},
        {kBufferPrimary, 0, &good, kInvalidParam},
    };
    for (const auto &c : cases) {
        BufferDesc d;
        d.flags = c.flags;
        d.bufferBytes = c.bytes;
        d.format = c.format;
        std::shared_ptr<SoundBuffer> made;
        EXPECT_EQ(device->CreateSoundBuffer(d, made), c.result) << c.flags << " " << c.bytes;
        EXPECT_EQ(made != nullptr, c.result == kOk);
    }
    BufferDesc primaryDesc;
    primaryDesc.flags = kBufferPrimary;
    std::shared_ptr<SoundBuffer> primary;
    ASSERT_EQ(device->CreateSoundBuffer(primaryDesc, primary), kOk);
    // A primary buffer gets its format through this call, as its description must carry neither a
    // format nor a size.
    EXPECT_EQ(primary->SetFormat(good), kOk);
    EXPECT_EQ(primary->SetFormat(eightBit), kBadFormat);
    EXPECT_EQ(primary->Play(0, 0, kPlayLooping), kInvalidCall);
    // A secondary buffer without kBufferCtrlVolume has no volume.
    std::shared_ptr<SoundBuffer> plain;
    ASSERT_EQ(device->CreateSoundBuffer(secondary, plain), kOk);
    // The level of -100 is within range, so it is the missing flag that is refused.
    EXPECT_EQ(plain->SetVolume(-100), kControlUnavail);
}

TEST_F(VirtualDevice, LocksInTwoParts)
{
    std::shared_ptr<SoundBuffer> b = Buffer(1000);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // Offset 1000 is one past the last byte, and the next call asks for more bytes than the buffer
    // has.
    EXPECT_EQ(b->Lock(1000, 4, &p1, &n1, &p2, &n2, 0), kInvalidParam);
    EXPECT_EQ(b->Lock(0, 1002, &p1, &n1, &p2, &n2, 0), kInvalidParam);
    EXPECT_EQ(b->Unlock(p1, 0, nullptr, 0), kInvalidCall);
    // Silent at first; a wrapping lock gives the end, then the start.
    ASSERT_EQ(b->Lock(900, 300, &p1, &n1, &p2, &n2, 0), kOk);
    // From 900 there are 100 bytes to the end of the buffer, so the other 200 of the 300 start
    // again at 0.
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 200u);
    const auto *bytes = static_cast<const uint8_t *>(p1);
    EXPECT_TRUE(std::all_of(bytes, bytes + n1, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), kInvalidCall); // same thread, still locked
    // A refused Unlock leaves the lock held and the pointers usable, which the writes and the
    // second Unlock below depend on.
    EXPECT_EQ(b->Unlock(p2, n1, p1, n2), kInvalidParam);            // not the locked parts
    std::memset(p1, 0x11, n1);
    std::memset(p2, 0x22, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
    // With this flag the byte count of 0 is ignored and the whole buffer comes back as one part.
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, kLockEntireBuffer), kOk);
    ASSERT_EQ(n1, 1000u);
    const auto *all = static_cast<const uint8_t *>(p1);
    EXPECT_EQ(all[0], 0x22);
    EXPECT_EQ(all[199], 0x22);
    EXPECT_EQ(all[200], 0);
    EXPECT_EQ(all[900], 0x11);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(p2, nullptr);
    ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), kOk);
}

// While a region is locked the device plays what it held before the Lock; at Unlock the
// committed parts become the content and the parts not committed keep the old one.
TEST_F(VirtualDevice, PlaysTheOldContentOfALockedRegion)
{
    std::shared_ptr<SoundBuffer> b = Buffer(1000); // 1 ms is 32 bytes
    WriteRamp(*b, 0, 1000, 1);                     // samples 1 to 500
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(900, 300, &p1, &n1, &p2, &n2, 0), kOk);
    std::memset(p1, 0x7F, n1);
    std::memset(p2, 0x7F, n2);
    clock_.now += 40; // 640 samples: once round, then 140 more
    uint32_t play = 0;
    // The position is asked for while the lock is still held, so these 40 ms pass with the region
    // locked. The value itself is not checked.
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
    // A length of 0 for the second part leaves bytes 0 to 199 with the old ramp, although 0x7F was
    // written through p2.
    ASSERT_EQ(b->Unlock(p1, n1, p2, 0), kOk); // the second part is not committed
    clock_.now += 40;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
    std::vector<int16_t> expected;
    for (int i = 0; i < 1280; ++i) {
        const int sample = (i % 500) + 1;
        // Sample 451 sits at byte 450 * 2 = 900, the start of the committed part. The Unlock falls
        // at output sample 640, which is ramp value 141, so the new content is first heard at
        // output sample 950.
        const bool committed = i >= 640 && sample > 450; // bytes 900 to 999 after Unlock
        expected.push_back(committed ? int16_t(0x7F7F) : int16_t(sample));
    }
    EXPECT_EQ(Output(), expected);
}

// A second caller's Lock waits for the first one's Unlock; neither sees half of the
// other's write.
TEST_F(VirtualDevice, LockWaitsForTheOtherCaller)
{
    std::shared_ptr<SoundBuffer> b = Buffer(4000);
    std::atomic<bool> stop{false};
    auto writer = [&](uint8_t value) {
        while (!stop) {
            void *p1 = nullptr, *p2 = nullptr;
            uint32_t n1 = 0, n2 = 0;
            ASSERT_EQ(b->Lock(0, 4000, &p1, &n1, &p2, &n2, 0), kOk);
            const auto *bytes = static_cast<const uint8_t *>(p1);
            // Whoever holds the lock must find one value throughout: 0 at first, then 1 or 2. A
            // mixture would mean that two writers had overlapped.
            ASSERT_TRUE(std::all_of(bytes, bytes + n1, [&](uint8_t v) { return v == bytes[0]; }));
            std::memset(p1, value, n1);
            ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
        }
    };
    std::thread a(writer, 1), c(writer, 2);
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    // The loop covers 600 ms of device time, and the buffer lasts 125 ms, so playback goes round
    // more than four times during the writes.
    for (int i = 0; i < 200; ++i) {
        clock_.now += 3;
        std::this_thread::yield();
    }
    // The writers look at the flag only between a finished Unlock and the next Lock, so neither
    // leaves with the buffer locked.
    stop = true;
    a.join();
    c.join();
    // Every 2 ms of output (64 bytes) came from one whole write.
    const std::vector<uint8_t> out = system_->Output();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(out[i] == 0 || out[i] == 1 || out[i] == 2) << i;
}

// The output is a timeline: silence while stopped, the buffer round and round from the
// cursor while playing, at the buffer's volume.
TEST_F(VirtualDevice, CursorFollowsTheClock)
{
    std::shared_ptr<SoundBuffer> b = Buffer(3200); // 100 ms at 16 kHz mono
    WriteRamp(*b, 0, 3200, 1);
    clock_.now += 10; // 160 frames of silence
    ASSERT_EQ(b->SetCurrentPosition(3101), kOk); // rounded down to 3100
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    clock_.now += 25; // 400 frames: 50 to the end, then 350 from the start
    uint32_t play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), kOk);
    // 400 frames are 800 bytes: 3100 + 800 - 3200 = 700.
    EXPECT_EQ(play, 700u);
    ASSERT_EQ(b->Stop(), kOk);
    clock_.now += 5;
    // Volume is in hundredths of a decibel: -2000 is -20 dB, an amplitude factor of 0.1.
    ASSERT_EQ(b->SetVolume(-2000), kOk); // a tenth
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    clock_.now += 1;
    const std::vector<int16_t> out = Output();
    // In order: silence before Play, the first playback, 5 ms stopped, and 1 ms at the lower
    // volume.
    ASSERT_EQ(out.size(), size_t(160 + 400 + 80 + 16));
    for (size_t i = 0; i < 160; ++i)
        ASSERT_EQ(out[i], 0) << i;
    for (size_t i = 0; i < 400; ++i)
        ASSERT_EQ(out[160 + i], int16_t(1 + (1550 + i) % 1600)) << i;
    for (size_t i = 0; i < 80; ++i)
        ASSERT_EQ(out[560 + i], 0);
    // Stop keeps the cursor, so playback resumes at byte 700, which is ramp value 351. Scaled
    // samples are rounded to the nearest: 351 becomes 35, and 355 becomes 36.
    for (size_t i = 0; i < 16; ++i)
        ASSERT_EQ(out[640 + i], std::lround((351 + i) / 10.0)) << i;
    // The accepted ranges end just short of these values: the position must lie below the buffer's
    // size and the volume between -10000 and 0. Play without the looping flag is refused as well.
    EXPECT_EQ(b->SetCurrentPosition(3200), kInvalidParam);
    EXPECT_EQ(b->SetVolume(1), kInvalidParam);
    EXPECT_EQ(b->SetVolume(-10001), kInvalidParam);
    EXPECT_EQ(b->Play(0, 0, 0), kUnsupported);
}

// A device whose clock is off plays that many more or fewer sample frames: after 10 s of
// the clock, 2000 ppm fast is 320 frames more at 16 kHz, slow 320 fewer, exactly.
TEST_F(VirtualDevice, RunsOffTheClockByItsPpm)
{
    for (const int32_t ppm : {0, 2000, -2000, 1}) {
        MakeSystem(ppm);
        std::shared_ptr<SoundBuffer> b = Buffer(96000);
        ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
        // In uneven steps, so that rounding per step would show.
        for (uint32_t passed = 0; passed < 10000;) {
            const uint32_t step = std::min<uint32_t>(7 + passed % 13, 10000 - passed);
            clock_.now += step;
            passed += step;
            uint32_t play = 0;
            ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
        }
        const uint64_t expected = uint64_t(160000 + int64_t(ppm) * 16 / 100);
        EXPECT_EQ(system_->Newest().framesOutput, expected) << ppm << " ppm";
        uint32_t play = 0;
        ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
        EXPECT_EQ(play, uint32_t(expected * 2 % 96000)) << ppm << " ppm";
    }
}

TEST_F(VirtualDevice, FaultsOnDemand)
{
    // The argument is how many coming calls fail; the next Create after this one works again.
    system_->FailCreates(1);
    std::shared_ptr<SoundDevice> device;
    EXPECT_EQ(system_->Create(device), kNoDriver);
    system_->FailBufferCreates(1);
    std::shared_ptr<SoundDevice> d2;
    ASSERT_EQ(system_->Create(d2), kOk);
    ASSERT_EQ(d2->SetCooperativeLevel(kWindow, kCooperativePriority), kOk);
    const WaveFormat f = Pcm(1, 8000);
    BufferDesc desc;
    desc.bufferBytes = 1600;
    desc.format = &f;
    std::shared_ptr<SoundBuffer> b;
    EXPECT_EQ(d2->CreateSoundBuffer(desc, b), kOutOfMemory);
    ASSERT_EQ(d2->CreateSoundBuffer(desc, b), kOk);
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    // Loss hits the device and the buffers already made. Only GetStatus still succeeds, reporting
    // the loss in the status, where no playing flag remains.
    system_->LoseDevices();
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), kBufferLost);
    EXPECT_EQ(b->Play(0, 0, kPlayLooping), kBufferLost);
    uint32_t status = 0;
    EXPECT_EQ(b->GetStatus(&status), kOk);
    EXPECT_EQ(status, kStatusBufferLost);
    EXPECT_EQ(d2->CreateSoundBuffer(desc, b), kBufferLost);
    // A device made afterwards works.
    std::shared_ptr<SoundDevice> d3;
    ASSERT_EQ(system_->Create(d3), kOk);
    ASSERT_EQ(d3->SetCooperativeLevel(kWindow, kCooperativeNormal), kOk);
    EXPECT_EQ(d3->CreateSoundBuffer(desc, b), kOk);
}

// A file that cannot be opened gives an empty vector, which the caller's size check catches before
// any header byte is read.
std::vector<uint8_t> ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// QELVANO_AUDIO=virtual:FILE.wav: what the buffer plays (with the silence before it)
// goes to a WAV file that can be read at any moment.
TEST(SoundBackend, VirtualWritesAWavFile)
{
    // The process id in the name keeps two test runs at the same time from writing to one file.
    const std::filesystem::path wav =
        std::filesystem::temp_directory_path() / ("qelvano-dsound-" + std::to_string(getpid()) + ".wav");
    // Has to be in place before DirectSoundCreate, which reads the choice.
    platform::testing::AudioBackendOverride choice({AudioBackend::virtual_, wav.string()});
    std::shared_ptr<SoundDevice> device;
    ASSERT_EQ(DirectSoundCreate(device), kOk);
    ASSERT_EQ(device->SetCooperativeLevel(kWindow, kCooperativePriority), kOk);
    const WaveFormat f = Pcm(2, 8000);
    BufferDesc desc;
    desc.bufferBytes = 32000;
    desc.format = &f;
    std::shared_ptr<SoundBuffer> b;
    ASSERT_EQ(device->CreateSoundBuffer(desc, b), kOk);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(0, 32000, &p1, &n1, &p2, &n2, 0), kOk);
    std::memset(p1, 0x40, n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    // This test runs on real time. The buffer lasts a second (32000 bytes at 8000 frames of 4
    // bytes), so 60 ms stay well inside the first round.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    b.reset();
    const std::vector<uint8_t> file = ReadFile(wav);
    std::filesystem::remove(wav);
    // 44 bytes of header, then at least 60 ms at 8 frames per millisecond and 4 bytes per frame:
    // 44 + 1920 = 1964.
    ASSERT_GE(file.size(), 44u + 4 * 8 * 60);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    uint32_t rate, dataBytes;
    // In a plain WAV header the sample rate is at byte 24 and the data size at byte 40, both
    // little-endian; copying them straight into integers relies on a little-endian host.
    std::memcpy(&rate, file.data() + 24, 4);
    std::memcpy(&dataBytes, file.data() + 40, 4);
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(file[22], 2); // channels
    EXPECT_EQ(dataBytes, file.size() - 44);
    EXPECT_EQ(dataBytes % 4, 0u);
    EXPECT_EQ(file.back(), 0x40);
}

TEST(SoundBackend, NoneMakesCreationFail)
{
    platform::testing::AudioBackendOverride choice({AudioBackend::none, {}});
    std::shared_ptr<SoundDevice> device;
    EXPECT_EQ(DirectSoundCreate(device), kNoDriver);
    EXPECT_EQ(device, nullptr);
}

TEST(SoundBackend, OverrideWinsOverTheChoice)
{
    platform::testing::AudioBackendOverride choice({AudioBackend::none, {}});
    VirtualSoundSystem system;
    {
        // A system put in place is used before the backend choice is looked at, so creation
        // succeeds even though none is chosen.
        testing::SoundSystemOverride use(system);
        std::shared_ptr<SoundDevice> device;
        EXPECT_EQ(DirectSoundCreate(device), kOk);
        EXPECT_EQ(system.DevicesCreated(), 1);
    }
    // With the override gone, the choice of none counts again.
    std::shared_ptr<SoundDevice> device;
    EXPECT_EQ(DirectSoundCreate(device), kNoDriver);
}

} // namespace
} // namespace qelvano::platform::dsound
