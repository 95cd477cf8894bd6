// Any bytes behind a valid pointer: the decoder and the transcoder read no more than the
// frame's own 4 + 2 * L bytes (each frame sits in a heap block of exactly that size, so
// the sanitizer build catches a read past it), write no more than 488 samples or the
// frame's room, and a rejected frame leaves the state as it was.
#include <array>
#include <cstring>
#include <memory>
#include <random>

#include "tests/voice/frames.h"

namespace qelvano::voice::test {
namespace {

constexpr int kAllTypes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

// A frame of random content: the marker right most of the time, any L.
std::vector<uint8_t> RandomFrame(std::mt19937 &rng)
{
    const size_t words = rng() % 256;
    std::vector<uint8_t> f(4 + 2 * words);
    for (uint8_t &b : f)
        b = uint8_t(rng());
    if (rng() % 4 != 0) {
        f[1] = uint8_t((f[1] & ~3) | 1);
    }
    f[2] = uint8_t(words);
    return f;
}

TEST(VoiceBadInput, DecoderStaysInsideFrameAndOutput)
{
    std::mt19937 rng(42);
    constexpr int16_t kGuard = 0x5A5A;
    size_t accepted = 0, rejected = 0;
    for (int type : kAllTypes) {
        VoiceCodecState state;
        ASSERT_EQ(HI_VOICE_DecReset(&state, type), 0);
        for (int i = 0; i < 400; i++) {
            const std::vector<uint8_t> bytes = RandomFrame(rng);
            auto frame = std::make_unique<uint8_t[]>(bytes.size());
            std::memcpy(frame.get(), bytes.data(), bytes.size());
            std::array<int16_t, HI_VOICE_MAX_DECODED_SAMPLES + 16> out;
            out.fill(kGuard);
            const VoiceCodecState before = state;
            int16_t count = -1;
            const int32_t result = HI_VOICE_DecodeFrame(&state, frame.get(), out.data(), &count);
            ASSERT_GE(count, 0);
            ASSERT_LE(count, HI_VOICE_MAX_DECODED_SAMPLES);
            for (size_t k = HI_VOICE_MAX_DECODED_SAMPLES; k < out.size(); k++)
                ASSERT_EQ(out[k], kGuard) << "type " << type;
            ASSERT_EQ(std::memcmp(frame.get(), bytes.data(), bytes.size()), 0) << "frame changed";
            if (result == 0) {
                accepted++;
            } else {
                rejected++;
                ASSERT_EQ(count, 0);
                ASSERT_EQ(std::memcmp(&state, &before, sizeof state), 0) << "type " << type;
            }
        }
    }
    // Both paths were taken.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(rejected, 100u);
}

TEST(VoiceBadInput, TranscoderStaysInsideTheFramesRoom)
{
    std::mt19937 rng(7);
    for (int type : {97, 98, 99, 100}) {
        VoiceTranscoderState state;
        ASSERT_EQ(HI_VOICE_TransCodeReset(&state, type), 0);
        for (int i = 0; i < 400; i++) {
            const std::vector<uint8_t> bytes = RandomFrame(rng);
            const size_t room = bytes.size() + (type == 99 ? 4 : 0);
            auto frame = std::make_unique<uint8_t[]>(room);
            std::memcpy(frame.get(), bytes.data(), bytes.size());
            ASSERT_EQ(HI_VOICE_TransCodeFrame(&state, frame.get()), 0);
        }
    }
}

// A state record may sit at any address in the caller's memory.
TEST(VoiceBadInput, StateAtAnOddAddress)
{
    std::vector<uint8_t> memory(1 + 2 * HI_VOICE_STATE_BYTES);
    auto *enc = reinterpret_cast<VoiceCodecState *>(memory.data() + 1);
    auto *dec = reinterpret_cast<VoiceCodecState *>(memory.data() + 1 + HI_VOICE_STATE_BYTES);
    ASSERT_EQ(HI_VOICE_EncReset(enc, 6), 0);
    ASSERT_EQ(HI_VOICE_DecReset(dec, 6), 0);
    std::vector<int16_t> input(160);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = int16_t(i * 200 - 16000);
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc, input.data(), frame, 160), 0);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
    int16_t count = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(dec, frame, samples, &count), 0);
    EXPECT_EQ(count, 160);
    EXPECT_EQ(DecodeFrames(6, {Frame{std::vector<uint8_t>(frame, frame + 4 + 2 * frame[2])}}),
              std::vector<int16_t>(samples, samples + 160));
}

// The encoder builds its frame aside: samples may be encoded over themselves.
TEST(VoiceBadInput, EncodeInPlace)
{
    for (int type : kAllTypes) {
        std::vector<int16_t> input(240);
        for (size_t i = 0; i < input.size(); i++)
            input[i] = int16_t((i * 7919) % 20000 - 10000);
        VoiceCodecState a, b;
        ASSERT_EQ(HI_VOICE_EncReset(&a, type), 0);
        ASSERT_EQ(HI_VOICE_EncReset(&b, type), 0);
        uint8_t apart[HI_VOICE_MAX_FRAME_BYTES];
        ASSERT_EQ(HI_VOICE_EncodeFrame(&a, input.data(), apart, 240), 0);
        std::vector<int16_t> shared = input;
        auto *frame = reinterpret_cast<uint8_t *>(shared.data());
        ASSERT_EQ(HI_VOICE_EncodeFrame(&b, shared.data(), frame, 240), 0);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + 4 + 2 * frame[2]),
                  std::vector<uint8_t>(apart, apart + 4 + 2 * apart[2]))
            << "type " << type;
    }
}

} // namespace
} // namespace qelvano::voice::test
