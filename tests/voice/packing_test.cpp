// Payload packings and what happens to samples beyond a frame's last whole word.
#include "tests/voice/frames.h"
#include "tests/voice/signals.h"
#include "voice/code_packing.h"
#include "voice/g726.h"
#include "voice/ima_adpcm.h"

namespace qelvano::voice::test {
namespace {

// Types 36 to 39 are the codes of types 4 to 7 packed from the other end, when the
// payload holds whole codes; otherwise they keep the least-significant-first order.
TEST(VoicePacking, MsbFirstTypesRepackWholeCodesOnly)
{
    struct Case {
        int lsbType, msbType, bits, samples;
        bool repacked;
    };
    const Case cases[] = {{5, 37, 3, 160, true},  {5, 37, 3, 86, false}, {7, 39, 5, 160, true},
                          {7, 39, 5, 90, false},  {4, 36, 2, 160, true}, {6, 38, 4, 100, true}};
    const std::vector<int16_t> input = ChirpNoise(160);
    for (const Case &c : cases) {
        const Frame lsb = EncodeSignal(c.lsbType, input, c.samples)[0];
        const Frame msb = EncodeSignal(c.msbType, input, c.samples)[0];
        ASSERT_EQ(lsb.Words(), msb.Words());
        const size_t n = 16 * lsb.Words() / size_t(c.bits);
        std::vector<uint8_t> codes(n), repacked(2 * lsb.Words());
        UnpackCodes(lsb.Payload(), n, c.bits, BitOrder::LsbFirst, codes.data());
        PackCodes(codes.data(), n, c.bits, BitOrder::MsbFirst, repacked.data(), repacked.size());
        const std::vector<uint8_t> msbPayload(msb.Payload(), msb.Payload() + 2 * msb.Words());
        const std::vector<uint8_t> lsbPayload(lsb.Payload(), lsb.Payload() + 2 * lsb.Words());
        if (c.repacked)
            EXPECT_EQ(msbPayload, repacked) << "type " << c.msbType << ", " << c.samples << " samples";
        else
            EXPECT_EQ(msbPayload, lsbPayload) << "type " << c.msbType << ", " << c.samples << " samples";
    }
}

TEST(VoicePacking, BitStreamsOfThreeBitCodes)
{
    const uint8_t codes[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    uint8_t lsb[3], msb[3];
    PackCodes(codes, 8, 3, BitOrder::LsbFirst, lsb, 3);
    PackCodes(codes, 8, 3, BitOrder::MsbFirst, msb, 3);
    // LSB first: 001 010 011 100 101 110 111 000 from bit 0 upwards.
    EXPECT_EQ(lsb[0], 0b11'010'001);
    EXPECT_EQ(lsb[1], 0b0'101'100'0);
    EXPECT_EQ(lsb[2], 0b000'111'11);
    // MSB first: the codes read left to right.
    EXPECT_EQ(msb[0], 0b001'010'01);
    EXPECT_EQ(msb[1], 0b1'100'101'1);
    EXPECT_EQ(msb[2], 0b10'111'000);
    uint8_t back[8];
    UnpackCodes(msb, 8, 3, BitOrder::MsbFirst, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(codes, codes + 8));
    UnpackCodes(lsb, 8, 3, BitOrder::LsbFirst, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(codes, codes + 8));
}

// G.726 leaves an odd last sample out: the state is as if it had not been there.
TEST(VoicePacking, G726OddLastSampleIsNotEncoded)
{
    const std::vector<int16_t> input = ChirpNoise(321);
    for (int type : {4, 5, 6, 7, 37}) {
        VoiceCodecState odd, even;
        ASSERT_EQ(HI_VOICE_EncReset(&odd, type), 0);
        ASSERT_EQ(HI_VOICE_EncReset(&even, type), 0);
        uint8_t a[HI_VOICE_MAX_FRAME_BYTES], b[HI_VOICE_MAX_FRAME_BYTES];
        ASSERT_EQ(HI_VOICE_EncodeFrame(&odd, input.data(), a, 161), 0);
        ASSERT_EQ(HI_VOICE_EncodeFrame(&even, input.data(), b, 160), 0);
        ASSERT_EQ(HI_VOICE_EncodeFrame(&odd, input.data() + 161, a, 160), 0);
        ASSERT_EQ(HI_VOICE_EncodeFrame(&even, input.data() + 161, b, 160), 0);
        EXPECT_EQ(std::vector<uint8_t>(a, a + 4 + 2 * a[2]), std::vector<uint8_t>(b, b + 4 + 2 * b[2])) << type;
    }
}

// Codes beyond the last whole word are dropped, but the encoder has run over their samples.
TEST(VoicePacking, ImaStateRunsOverDroppedCodes)
{
    const std::vector<int16_t> input = ChirpNoise(163 + 160);
    ImaState reference{0, 0};
    std::vector<uint8_t> codes(input.size());
    for (size_t i = 0; i < input.size(); i++)
        codes[i] = ImaEncodeSample(reference, input[i]);

    const std::vector<Frame> first = EncodeSignal(67, std::vector<int16_t>(input.begin(), input.begin() + 163), 163);
    ASSERT_EQ(first[0].Words(), 40u);
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_EncReset(&state, 67), 0);
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input.data(), frame, 163), 0);
    ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input.data() + 163, frame, 160), 0);
    for (size_t i = 0; i < 160; i++) {
        const uint8_t byte = frame[4 + i / 2];
        ASSERT_EQ(i % 2 ? byte & 0x0F : byte >> 4, codes[163 + i]) << "code " << i;
    }
}

} // namespace
} // namespace qelvano::voice::test
