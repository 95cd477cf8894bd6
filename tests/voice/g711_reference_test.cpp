// G.711 against spandsp for every 16-bit input and every code, through the exports.
#include <string>

#include "tests/voice/frames.h"
#include "tests/voice/spandsp_ref.h"

namespace qelvano::voice::test {
namespace {

std::vector<int16_t> EverySample()
{
    std::vector<int16_t> all;
    for (int v = -32768; v <= 32767; v++)
        all.push_back(int16_t(v));
    all.resize(all.size() + 480 - all.size() % 480, 0); // whole frames of 480
    return all;
}

// The reference's code for a sample. A-law: the sample itself. mu-law: the encoder takes
// the 16-bit sample to 14 bits by an arithmetic shift (rounding toward minus infinity),
// the reference by truncating its magnitude; they agree for every sample on the 14-bit
// grid, and so for every x once x is taken to it (x & ~3). For non-negative x that is x.
uint8_t ReferenceCode(bool alaw, int16_t x)
{
    return alaw ? linear_to_alaw(x) : linear_to_ulaw(int16_t(x & ~3));
}

int16_t ReferenceSample(bool alaw, uint8_t code) { return alaw ? alaw_to_linear(code) : ulaw_to_linear(code); }

struct Case {
    int type;
    bool alaw;
    bool swapped;
};

class G711Reference : public ::testing::TestWithParam<Case> {};

TEST_P(G711Reference, EveryInputEncodesAndDecodesAsTheReference)
{
    const Case c = GetParam();
    const std::vector<int16_t> input = EverySample();
    const std::vector<Frame> frames = EncodeSignal(c.type, input, 480);
    ASSERT_EQ(frames.size() * 480, input.size());

    size_t codeErrors = 0, exactMismatches = 0;
    for (size_t f = 0; f < frames.size(); f++) {
        ASSERT_EQ(frames[f].Words(), 240u);
        for (size_t i = 0; i < 480; i++) {
            const int16_t x = input[480 * f + i];
            const uint8_t ours = frames[f].Payload()[c.swapped ? i ^ 1 : i];
            if (ours != ReferenceCode(c.alaw, x) && codeErrors++ < 5)
                ADD_FAILURE() << "sample " << x << ": code " << int(ours);
            if (ours != (c.alaw ? linear_to_alaw(x) : linear_to_ulaw(x)))
                exactMismatches++;
        }
    }
    EXPECT_EQ(codeErrors, 0u);
    // The one known difference is mu-law's 14-bit rounding of negative samples off the
    // grid: three in four negative samples at most.
    if (c.alaw) {
        EXPECT_EQ(exactMismatches, 0u);
    } else {
        EXPECT_LE(exactMismatches, 3u * 32768 / 4);
    }

    const std::vector<int16_t> decoded = DecodeFrames(c.type, frames);
    ASSERT_EQ(decoded.size(), input.size());
    size_t sampleErrors = 0;
    for (size_t f = 0; f < frames.size(); f++)
        for (size_t i = 0; i < 480; i++) {
            const uint8_t code = frames[f].Payload()[c.swapped ? i ^ 1 : i];
            if (decoded[480 * f + i] != ReferenceSample(c.alaw, code) && sampleErrors++ < 5)
                ADD_FAILURE() << "code " << int(code) << " decoded as " << decoded[480 * f + i];
        }
    EXPECT_EQ(sampleErrors, 0u);
}

TEST_P(G711Reference, EveryCodeDecodesAsTheReference)
{
    const Case c = GetParam();
    // 320 codes: all 256, then the first 64 again (a decodable frame is a multiple of 80).
    std::vector<uint8_t> frame = {0x00, 0x01, 160, 0};
    for (int i = 0; i < 320; i++)
        frame.push_back(0);
    for (int i = 0; i < 320; i++)
        frame[4 + size_t(c.swapped ? i ^ 1 : i)] = uint8_t(i);
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_DecReset(&state, c.type), 0);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
    int16_t count = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(&state, frame.data(), samples, &count), 0);
    ASSERT_EQ(count, 320);
    for (int i = 0; i < 320; i++)
        EXPECT_EQ(samples[i], ReferenceSample(c.alaw, uint8_t(i))) << "code " << i;
}

INSTANTIATE_TEST_SUITE_P(AllLaws, G711Reference,
                         ::testing::Values(Case{1, true, false}, Case{2, false, false},
                                           Case{65, true, true}, Case{66, false, true}),
                         [](const auto &param) { return "type" + std::to_string(param.param.type); });

} // namespace
} // namespace qelvano::voice::test
