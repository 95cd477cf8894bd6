// Every type's round trip on the speech-like signal keeps the speech: a floor on the
// signal-to-noise ratio of each, well below what the codec reaches, so that a broken
// predictor or packing shows. The figures are printed for the record.
#include <cstdio>
#include <string>

#include "tests/voice/frames.h"
#include "tests/voice/signals.h"

namespace qelvano::voice::test {
namespace {

struct Case {
    int type;
    double floorDb;
};

class VoiceSnr : public ::testing::TestWithParam<Case> {};

TEST_P(VoiceSnr, RoundTripOfSpeechLikeSignal)
{
    const Case c = GetParam();
    const std::vector<int16_t> input = ChirpNoise(3 * kRate + 20); // 150 blocks of 160, 149 of 161
    const int block = c.type == 35 ? 161 : 160;
    const std::vector<Frame> frames = EncodeSignal(c.type, input, block);
    const std::vector<int16_t> decoded = DecodeFrames(c.type, frames);
    std::vector<int16_t> original(input.begin(), input.begin() + std::ptrdiff_t(frames.size() * size_t(block)));
    ASSERT_EQ(decoded.size(), original.size());
    const double snr = SnrDb(original, decoded);
    std::printf("type %d: SNR %.1f dB\n", c.type, snr);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GT(snr, c.floorDb);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, VoiceSnr,
                         ::testing::Values(Case{1, 32}, Case{2, 32}, Case{65, 32}, Case{66, 32}, Case{3, 14},
                                           Case{35, 14}, Case{67, 14}, Case{4, 15}, Case{36, 15}, Case{5, 21},
                                           Case{37, 21}, Case{6, 25}, Case{38, 25}, Case{7, 28}, Case{39, 28},
                                           Case{68, 11}),
                         [](const auto &param) { return "type" + std::to_string(param.param.type); });

} // namespace
} // namespace qelvano::voice::test
