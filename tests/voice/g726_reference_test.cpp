// G.726 at every rate and in both packings against spandsp: the codes in our payloads and
// our decoded samples equal the reference's, sample for sample.
#include <string>

#include "tests/voice/frames.h"
#include "tests/voice/signals.h"
#include "tests/voice/spandsp_ref.h"

namespace qelvano::voice::test {
namespace {

// Codes read out of a payload bit by bit, as the two packings define the stream.
std::vector<uint8_t> Unpack(const Frame &f, int bits, bool msbFirst)
{
    std::vector<uint8_t> codes;
    const size_t streamBits = 16 * f.Words();
    for (size_t k = 0; (k + 1) * size_t(bits) <= streamBits; k++) {
        int code = 0;
        for (int i = 0; i < bits; i++) {
            const size_t j = k * size_t(bits) + size_t(i);
            const uint8_t byte = f.Payload()[j / 8];
            const int bit = msbFirst ? byte >> (7 - j % 8) & 1 : byte >> (j % 8) & 1;
            code |= msbFirst ? bit << (bits - 1 - i) : bit << i;
        }
        codes.push_back(uint8_t(code));
    }
    return codes;
}

struct Case {
    int type;
    int bits;
    bool msbFirst;
};

struct Signal {
    const char *name;
    std::vector<int16_t> samples;
};

std::vector<Signal> Signals()
{
    return {{"chirp+noise", ChirpNoise(3 * kRate)},
            {"quiet chirp+noise", ChirpNoise(kRate, 300, 7)},
            {"silence", Silence(kRate)},
            {"full-scale square", Square(kRate)}};
}

size_t FirstDifference(const auto &a, const auto &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return i;
}

class G726Reference : public ::testing::TestWithParam<Case> {};

TEST_P(G726Reference, CodesAndDecodedSamplesEqualSpandsp)
{
    const Case c = GetParam();
    for (const Signal &signal : Signals()) {
        SCOPED_TRACE(signal.name);
        const std::vector<Frame> frames = EncodeSignal(c.type, signal.samples, 160);
        std::vector<uint8_t> ours;
        for (const Frame &f : frames) {
            ASSERT_EQ(f.Words(), size_t(10 * c.bits));
            const auto codes = Unpack(f, c.bits, c.msbFirst);
            ours.insert(ours.end(), codes.begin(), codes.end());
        }
        const std::vector<uint8_t> reference = G726RefEncode(c.bits, signal.samples);
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_EQ(FirstDifference(ours, reference), ours.size()) << "codes differ";

        // The reference shifts its 16-bit reconstructed signal left by 2 without limiting
        // it, so where that signal leaves the 14-bit range its output wraps around. Ours
        // is limited there: the samples must be equal wherever ours is inside the limits.
        // Only the full-scale square reaches them.
        const std::vector<int16_t> decoded = DecodeFrames(c.type, frames);
        const std::vector<int16_t> referenceDecoded = G726RefDecode(c.bits, reference);
        ASSERT_EQ(decoded.size(), referenceDecoded.size());
        size_t differ = 0, limited = 0;
        for (size_t i = 0; i < decoded.size(); i++) {
            if (decoded[i] == -32768 || decoded[i] == 32764)
                limited++;
            else if (decoded[i] != referenceDecoded[i] && differ++ == 0) {
                ADD_FAILURE() << "first difference at " << i << ": " << decoded[i]
                              << " against " << referenceDecoded[i];
            }
        }
        EXPECT_EQ(differ, 0u);
        if (signal.samples == Square(kRate)) {
            EXPECT_GT(limited, 0u) << "the square wave is meant to reach the limits";
        } else {
            EXPECT_EQ(limited, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllRates, G726Reference,
                         ::testing::Values(Case{4, 2, false}, Case{5, 3, false}, Case{6, 4, false},
                                           Case{7, 5, false}, Case{36, 2, true}, Case{37, 3, true},
                                           Case{38, 4, true}, Case{39, 5, true}),
                         [](const auto &param) { return "type" + std::to_string(param.param.type); });

} // namespace
} // namespace qelvano::voice::test
