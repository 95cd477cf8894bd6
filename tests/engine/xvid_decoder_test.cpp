// The XviD decoder against ffmpeg's mpeg4 decoder on the same elementary streams, picture
// by picture, decoded as the video decoder worker calls it; the planes XviD hands out,
// across changes of the video object layer.
#include <gtest/gtest.h>

#include <xvid.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

#include "engine/xvid_decoder.h"
#include "tests/engine/mpeg4_test_support.h"

namespace qelvano::engine::test {
namespace {

constexpr double kMinPsnr = 40.0;

struct StreamCase {
    const char *name;
    int width, height;
    size_t pictures;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class XvidStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Every picture, key pictures with their layer header decoded in a second call, equals
// ffmpeg's decode of the same picture; the layer's size is reported at every key
// picture (each begins with the stream's headers) and at no other.
TEST_P(XvidStreamTest, EveryPictureMatchesFfmpeg)
{
    const StreamCase &c = GetParam();
    const Stream s = LoadStream(c.name);
    ASSERT_EQ(s.width, c.width);
    ASSERT_EQ(s.height, c.height);
    ASSERT_EQ(s.pictures.size(), c.pictures);
    const std::vector<Picture> reference = LoadReference(c.name, c.width, c.height);
    ASSERT_EQ(reference.size(), c.pictures);

    const auto decoder = XvidDecoder::Create();
    ASSERT_NE(decoder, nullptr);
    double minimum = std::numeric_limits<double>::infinity();
    int32_t stride = 0; // one layer: the same planes' layout throughout
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Decoded d = DecodePicture(*decoder, s.pictures[i].Data());
        ASSERT_FALSE(d.rejected);
        EXPECT_EQ(d.layerHeader, bool(s.keys[i]));
        if (d.layerHeader) {
            EXPECT_EQ(d.layerWidth, c.width);
            EXPECT_EQ(d.layerHeight, c.height);
        }
        ASSERT_TRUE(d.hasPicture);
        EXPECT_EQ(d.result.type, s.keys[i] ? XVID_TYPE_IVOP : XVID_TYPE_PVOP);
        EXPECT_EQ(d.result.layerWidth, c.width);
        EXPECT_EQ(d.result.layerHeight, c.height);
        if (i == 0)
            stride = d.result.yStride;
        EXPECT_EQ(d.result.yStride, stride);
        const double psnr = Psnr(CopyPicture(d.result), reference[i]);
        EXPECT_GE(psnr, kMinPsnr);
        minimum = std::min(minimum, psnr);
    }
    std::printf("%s: %zu pictures, minimum PSNR against ffmpeg %.2f dB\n", c.name,
                s.pictures.size(), minimum);
    RecordProperty("min_psnr_db", std::to_string(minimum));
}

INSTANTIATE_TEST_SUITE_P(Streams, XvidStreamTest,
                         ::testing::Values(StreamCase{"mpeg4_4s", 320, 240, 100},
                                           StreamCase{"mpeg4_d1_4s", 704, 576, 100},
                                           StreamCase{"mpeg4_202x150_1s", 202, 150, 25}),
                         [](const auto &param) { return std::string(param.param.name); });

// XviD 1.3.7 writes its internal planes into the output record only when the record's
// first plane is not null and its stride is at least the picture width: with the record
// cleared, as the decode call is specified, every picture comes back without planes.
// The wrapper sets both, and gets them.
TEST(XvidDecoder, InternalColourSpaceNeedsAnOutputPlaneInTheRecord)
{
    const Stream s = LoadStream("mpeg4_4s");
    ASSERT_FALSE(s.pictures.empty());
    ASSERT_NE(XvidDecoder::Create(), nullptr); // the global initialisation has run

    xvid_dec_create_t create{};
    create.version = XVID_MAKE_VERSION(1, 1, 0);
    ASSERT_EQ(xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr), 0);
    const std::span<const uint8_t> key = s.pictures[0].Data();
    size_t at = 0;
    int pictures = 0;
    while (at < key.size()) {
        xvid_dec_frame_t frame{};
        xvid_dec_stats_t stats{};
        frame.version = stats.version = XVID_MAKE_VERSION(1, 1, 0);
        frame.bitstream = const_cast<uint8_t *>(key.data() + at);
        frame.length = int(key.size() - at);
        frame.output.csp = XVID_CSP_INTERNAL;
        const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        ASSERT_GT(used, 0);
        at += size_t(used);
        if (stats.type > 0) {
            ++pictures;
            EXPECT_EQ(frame.output.plane[0], nullptr) << "XviD now fills a cleared record";
            EXPECT_EQ(frame.output.stride[0], 0);
        }
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    EXPECT_EQ(pictures, 1);

    const auto decoder = XvidDecoder::Create();
    const Decoded d = DecodePicture(*decoder, key);
    ASSERT_TRUE(d.hasPicture);
    EXPECT_NE(d.result.y, nullptr);
    EXPECT_GE(d.result.yStride, 320);
}

// One instance, new video object layers mid-stream (the decoder resizes itself): the
// new size is reported at the change, the planes and strides follow it, and the first
// picture after each change and all after it equal ffmpeg's.
TEST(XvidDecoder, LayerSizeChangesMidStream)
{
    struct Part {
        const char *name;
        size_t from, count;
    };
    const Part parts[] = {{"mpeg4_4s", 0, 50},        {"mpeg4_d1_4s", 0, 50},
                          {"mpeg4_202x150_1s", 0, 25}, {"mpeg4_4s", 25, 30},
                          {"mpeg4_d1_4s", 50, 26}};
    const auto decoder = XvidDecoder::Create();
    ASSERT_NE(decoder, nullptr);
    double minimum = std::numeric_limits<double>::infinity();
    int32_t previousStride = 0;
    for (const Part &part : parts) {
        const Stream s = LoadStream(part.name);
        const std::vector<Picture> reference = LoadReference(part.name, s.width, s.height);
        ASSERT_GE(s.pictures.size(), part.from + part.count);
        ASSERT_GE(reference.size(), part.from + part.count);
        ASSERT_TRUE(s.keys[part.from]);
        for (size_t i = part.from; i < part.from + part.count; ++i) {
            SCOPED_TRACE(std::string(part.name) + " picture " + std::to_string(i));
            const Decoded d = DecodePicture(*decoder, s.pictures[i].Data());
            ASSERT_TRUE(d.hasPicture);
            if (i == part.from) {
                ASSERT_TRUE(d.layerHeader);
                EXPECT_EQ(d.layerWidth, s.width);
                EXPECT_EQ(d.layerHeight, s.height);
                if (previousStride) { // every part has another width than the one before
                    EXPECT_NE(d.result.yStride, previousStride);
                }
            }
            EXPECT_EQ(d.result.layerWidth, s.width);
            EXPECT_EQ(d.result.layerHeight, s.height);
            const double psnr = Psnr(CopyPicture(d.result), reference[i]);
            EXPECT_GE(psnr, kMinPsnr);
            minimum = std::min(minimum, psnr);
            previousStride = d.result.yStride;
        }
    }
    std::printf("size changes: minimum PSNR against ffmpeg %.2f dB\n", minimum);
}

// A new instance in mid-stream, as the worker's re-creation makes one: before a layer
// header nothing comes out, from the next key picture on the pictures are right.
TEST(XvidDecoder, NewInstanceWaitsForAKeyPicture)
{
    const Stream s = LoadStream("mpeg4_4s");
    const std::vector<Picture> reference = LoadReference("mpeg4_4s", s.width, s.height);
    ASSERT_EQ(s.pictures.size(), 100u);
    const auto decoder = XvidDecoder::Create();
    for (size_t i = 10; i < 25; ++i) {
        const Decoded d = DecodePicture(*decoder, s.pictures[i].Data());
        EXPECT_FALSE(d.hasPicture) << "picture " << i;
        EXPECT_FALSE(d.layerHeader);
    }
    for (size_t i = 25; i < 60; ++i) {
        const Decoded d = DecodePicture(*decoder, s.pictures[i].Data());
        ASSERT_TRUE(d.hasPicture) << "picture " << i;
        EXPECT_GE(Psnr(CopyPicture(d.result), reference[i]), kMinPsnr) << "picture " << i;
    }
}

// Instances made and used on several threads at once, the process's first use of XviD
// among them (each test runs in a process of its own): each decodes its stream as one
// instance alone does.
TEST(XvidDecoder, InstancesOnSeveralThreadsAreIndependent)
{
    const Stream small = LoadStream("mpeg4_4s");
    const Stream odd = LoadStream("mpeg4_202x150_1s");
    const std::vector<Picture> smallReference = LoadReference("mpeg4_4s", 320, 240);
    const std::vector<Picture> oddReference = LoadReference("mpeg4_202x150_1s", 202, 150);
    constexpr int kThreads = 6;
    std::vector<double> minimum(kThreads, 0);
    std::vector<size_t> pictures(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const Stream &s = t % 2 ? odd : small;
                const std::vector<Picture> &reference = t % 2 ? oddReference : smallReference;
                const auto decoder = XvidDecoder::Create();
                if (!decoder)
                    return;
                double worst = std::numeric_limits<double>::infinity();
                for (size_t i = 0; i < s.pictures.size() && i < reference.size(); ++i) {
                    const XvidDecodeResult first = decoder->Decode(s.pictures[i].Data());
                    XvidDecodeResult r = first;
                    if (first.type == -1)
                        r = decoder->Decode(s.pictures[i].Data().subspan(size_t(first.consumed)));
                    if (r.type <= 0 || !r.y)
                        break;
                    worst = std::min(worst, Psnr(CopyPicture(r), reference[i]));
                    ++pictures[size_t(t)];
                }
                minimum[size_t(t)] = worst;
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(pictures[size_t(t)], (t % 2 ? odd : small).pictures.size()) << "thread " << t;
        EXPECT_GE(minimum[size_t(t)], kMinPsnr) << "thread " << t;
    }
}

TEST(XvidDecoder, EmptyInputGivesNothing)
{
    const auto decoder = XvidDecoder::Create();
    ASSERT_NE(decoder, nullptr);
    const XvidDecodeResult r = decoder->Decode({});
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.y, nullptr);
}

} // namespace
} // namespace qelvano::engine::test
