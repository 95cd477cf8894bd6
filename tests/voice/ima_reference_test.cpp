// IMA ADPCM against spandsp: type 3 and type 67 against its DVI4 variant (first code in
// the high nibble; its header is big-endian where ours is little-endian, and type 67
// carries no header), type 35 against its IMA4 variant (first sample in the header,
// first code in the low nibble), byte for byte and sample for sample.
#include <string>

#include "tests/voice/frames.h"
#include "tests/voice/signals.h"
#include "tests/voice/spandsp_ref.h"

namespace qelvano::voice::test {
namespace {

struct RefFrames {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int16_t> decoded;
};

RefFrames Reference(int variant, const std::vector<int16_t> &signal, int block)
{
    RefFrames r;
    ImaRef enc(ima_adpcm_init(nullptr, variant, 0));
    ImaRef dec(ima_adpcm_init(nullptr, variant, 0));
    for (size_t at = 0; at + size_t(block) <= signal.size(); at += size_t(block)) {
        std::vector<uint8_t> bytes(size_t(block) + 8);
        bytes.resize(size_t(ima_adpcm_encode(enc.get(), bytes.data(), signal.data() + at, block)));
        std::vector<int16_t> samples(size_t(2 * block) + 2);
        samples.resize(size_t(ima_adpcm_decode(dec.get(), samples.data(), bytes.data(), int(bytes.size()))));
        r.decoded.insert(r.decoded.end(), samples.begin(), samples.end());
        r.frames.push_back(std::move(bytes));
    }
    return r;
}

struct Case {
    int type;
    int variant;
    int block;
};

class ImaReference : public ::testing::TestWithParam<Case> {};

TEST_P(ImaReference, PayloadsAndDecodedSamplesEqualSpandsp)
{
    const Case c = GetParam();
    for (const auto &signal : {ChirpNoise(3 * kRate), Square(kRate), Silence(kRate)}) {
        const std::vector<Frame> ours = EncodeSignal(c.type, signal, c.block);
        const RefFrames ref = Reference(c.variant, signal, c.block);
        ASSERT_EQ(ours.size(), ref.frames.size());
        for (size_t f = 0; f < ours.size(); f++) {
            const uint8_t *p = ours[f].Payload();
            const std::vector<uint8_t> &r = ref.frames[f];
            std::vector<uint8_t> oursCodes, refCodes(r.begin() + 4, r.end());
            if (c.type == 67) {
                oursCodes.assign(p, p + 2 * ours[f].Words());
            } else {
                oursCodes.assign(p + 4, p + 2 * ours[f].Words());
                // Header: predicted sample and step index.
                const int16_t refPredicted = c.variant == IMA_ADPCM_DVI4 ? int16_t(r[0] << 8 | r[1])
                                                                         : int16_t(r[1] << 8 | r[0]);
                ASSERT_EQ(int16_t(p[1] << 8 | p[0]), refPredicted) << "frame " << f;
                ASSERT_EQ(p[2], r[2]) << "frame " << f;
                ASSERT_EQ(p[3], 0);
            }
            ASSERT_EQ(oursCodes, refCodes) << "frame " << f;
        }
        EXPECT_EQ(DecodeFrames(c.type, ours), ref.decoded);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFramings, ImaReference,
                         ::testing::Values(Case{3, IMA_ADPCM_DVI4, 160}, Case{67, IMA_ADPCM_DVI4, 160},
                                           Case{35, IMA_ADPCM_IMA4, 161}),
                         [](const auto &param) { return "type" + std::to_string(param.param.type); });

} // namespace
} // namespace qelvano::voice::test
