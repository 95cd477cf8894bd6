// Damaged and hostile input to the XviD decoder: garbage, cut and bit-flipped pictures,
// on a new instance and on one in mid-stream. Each call returns: rejected, nothing, or a
// picture whose planes are sound; and the stream's next key picture decodes right again.
#include <gtest/gtest.h>

#include <random>

#include "engine/xvid_decoder.h"
#include "tests/engine/mpeg4_test_support.h"

namespace qelvano::engine::test {
namespace {

constexpr double kMinPsnr = 40.0;

Bytes Garbage(std::mt19937 &random, size_t size, std::initializer_list<uint8_t> prefix = {})
{
    Bytes bytes(prefix);
    while (bytes.size() < size)
        bytes.push_back(uint8_t(random()));
    bytes.resize(size);
    return bytes;
}

// Every damaged input, fed to a new instance and to one that has decoded the stream
// up to picture 30, must give a sound result; afterwards the second instance decodes
// the next key picture (50) and the ones after it as ffmpeg does.
void ExpectSurvives(const std::vector<Bytes> &inputs)
{
    const Stream s = LoadStream("mpeg4_4s");
    const std::vector<Picture> reference = LoadReference("mpeg4_4s", s.width, s.height);
    ASSERT_EQ(s.pictures.size(), 100u);
    for (size_t n = 0; n < inputs.size(); ++n) {
        SCOPED_TRACE("input " + std::to_string(n) + " of " + std::to_string(inputs[n].size()) +
                     " bytes");
        const Payload damaged(inputs[n]);
        const auto fresh = XvidDecoder::Create();
        DecodePicture(*fresh, damaged.Data());
        DecodePicture(*fresh, damaged.Data());

        const auto running = XvidDecoder::Create();
        for (size_t i = 0; i < 30; ++i)
            ASSERT_TRUE(DecodePicture(*running, s.pictures[i].Data()).hasPicture);
        DecodePicture(*running, damaged.Data());
        for (size_t i = 31; i < 50; ++i) // on the damaged reference: anything sound
            DecodePicture(*running, s.pictures[i].Data());
        for (size_t i = 50; i < 53; ++i) {
            const Decoded d = DecodePicture(*running, s.pictures[i].Data());
            ASSERT_TRUE(d.hasPicture) << "picture " << i;
            EXPECT_GE(Psnr(CopyPicture(d.result), reference[i]), kMinPsnr) << "picture " << i;
        }
    }
}

TEST(XvidDamage, Garbage)
{
    std::mt19937 random(7);
    std::vector<Bytes> inputs;
    for (size_t size : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64, 1000, 20000})
        inputs.push_back(Garbage(random, size));
    // Behind start codes, so that the parser goes on into a header or picture.
    for (uint8_t code : {0xB0, 0xB5, 0x00, 0x20, 0x2F, 0xB3, 0xB6})
        for (size_t size : {4, 5, 8, 40, 5000})
            inputs.push_back(Garbage(random, size, {0x00, 0x00, 0x01, code}));
    inputs.push_back(Bytes(5000, 0x00));
    inputs.push_back(Bytes(5000, 0xFF));
    ExpectSurvives(inputs);
}

TEST(XvidDamage, CutPictures)
{
    const Stream s = LoadStream("mpeg4_4s");
    std::vector<Bytes> inputs;
    for (size_t picture : {0, 25, 31}) { // key pictures with their headers, a P picture
        const std::span<const uint8_t> whole = s.pictures[picture].Data();
        for (size_t size : {size_t(1), size_t(3), size_t(4), size_t(10), size_t(20), size_t(29),
                            size_t(30), size_t(40), whole.size() / 2, whole.size() - 1})
            inputs.emplace_back(whole.begin(), whole.begin() + ptrdiff_t(size));
    }
    ExpectSurvives(inputs);
}

TEST(XvidDamage, FlippedBits)
{
    const Stream s = LoadStream("mpeg4_4s");
    std::mt19937 random(11);
    std::vector<Bytes> inputs;
    for (size_t picture : {0, 31}) {
        const std::span<const uint8_t> whole = s.pictures[picture].Data();
        // The layer header's bytes (its size fields among them), then the picture's.
        for (size_t at : {4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 40, 100, 1000}) {
            if (at >= whole.size())
                continue;
            Bytes bytes(whole.begin(), whole.end());
            bytes[at] ^= uint8_t(1u << (random() % 8));
            inputs.push_back(std::move(bytes));
        }
        for (int n = 0; n < 8; ++n) { // many flips at once
            Bytes bytes(whole.begin(), whole.end());
            for (int k = 0; k < 50; ++k)
                bytes[random() % bytes.size()] ^= uint8_t(random());
            inputs.push_back(std::move(bytes));
        }
    }
    ExpectSurvives(inputs);
}

} // namespace
} // namespace qelvano::engine::test
