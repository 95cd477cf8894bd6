// The change recordings, their pictures decoded as the video decoder worker decodes
// them: an embedded header announcing a new size brings a new instance, which decodes
// that same frame; an embedded header announcing H.264 ends what XviD is given.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/xvid_decoder.h"
#include "tests/engine/mpeg4_test_support.h"
#include "tests/tools/recording_walk.h"

namespace qelvano::engine::test {
namespace {

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(XvidRecording, SizeChangePlaysThrough)
{
    const Bytes file = ReadFile("content/mpeg4_size_change_long_v1.qvr");
    ASSERT_FALSE(file.empty());
    const format::StreamHeader header = format::ParseStreamHeader(file);
    int width = int16_t(header.width), height = int16_t(header.height);
    const std::vector<Picture> before = LoadReference("mpeg4_4s", 320, 240);
    const std::vector<Picture> after = LoadReference("mpeg4_d1_4s", 704, 576);
    auto decoder = XvidDecoder::Create();
    ASSERT_NE(decoder, nullptr);
    size_t picture = 0, recreated = 0;
    for (const testing::WalkedFrame &f : testing::WalkRecording(file)) {
        if (!f.header.IsVideo())
            continue;
        SCOPED_TRACE("picture " + std::to_string(picture));
        if (f.header.HasEmbeddedHeader()) {
            const format::StreamHeader e = format::ParseStreamHeader(f.embedded);
            if (int16_t(e.width) != width || int16_t(e.height) != height) {
                width = int16_t(e.width);
                height = int16_t(e.height);
                decoder = XvidDecoder::Create();
                ASSERT_NE(decoder, nullptr);
                ++recreated;
            }
        }
        const Decoded d = DecodePicture(*decoder, Payload(f.video).Data());
        if (d.layerHeader) {
            EXPECT_EQ(d.layerWidth, width);
            EXPECT_EQ(d.layerHeight, height);
        }
        ASSERT_TRUE(d.hasPicture);
        EXPECT_EQ(d.result.layerWidth, width);
        EXPECT_EQ(d.result.layerHeight, height);
        const Picture &reference = picture < 100 ? before[picture] : after[picture - 100];
        EXPECT_GE(Psnr(CopyPicture(d.result), reference), 40.0);
        ++picture;
    }
    EXPECT_EQ(picture, 200u);
    EXPECT_EQ(recreated, 1u);
}

// A decoder that missed the change to H.264 gets nothing out of its pictures, and no
// harm: the MPEG-4 pictures after them decode again.
TEST(XvidRecording, H264PicturesGiveXvidNothing)
{
    const Bytes file = ReadFile("content/codec_change_long_v1.qvr");
    ASSERT_FALSE(file.empty());
    const auto decoder = XvidDecoder::Create();
    size_t picture = 0, mpeg4 = 0, h264 = 0;
    std::vector<Bytes> first;
    for (const testing::WalkedFrame &f : testing::WalkRecording(file)) {
        if (!f.header.IsVideo())
            continue;
        if (f.header.HasEmbeddedHeader()) {
            EXPECT_EQ(picture, 100u);
            EXPECT_EQ(format::ParseStreamHeader(f.embedded).videoCodec, format::kVideoH264);
        }
        const Decoded d = DecodePicture(*decoder, Payload(f.video).Data());
        (picture < 100 ? mpeg4 : h264) += d.hasPicture;
        if (picture < 25)
            first.emplace_back(f.video.begin(), f.video.end());
        ++picture;
    }
    EXPECT_EQ(picture, 200u);
    EXPECT_EQ(mpeg4, 100u);
    EXPECT_EQ(h264, 0u);
    for (const Bytes &payload : first)
        EXPECT_TRUE(DecodePicture(*decoder, Payload(payload).Data()).hasPicture);
}

} // namespace
} // namespace qelvano::engine::test
