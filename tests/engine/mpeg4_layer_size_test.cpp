// The layer sizes read ahead of XviD: the test streams' headers, headers with every
// optional field that moves the size's bits, and XviD's own reading of the same headers;
// layers announced larger than the decoder takes are refused before XviD allocates.
#include <gtest/gtest.h>

#include <vector>

#include "engine/mpeg4_layer_size.h"
#include "engine/xvid_decoder.h"
#include "tests/engine/mpeg4_test_support.h"
#include "tools/elementary/start_codes.h"

namespace qelvano::engine::test {
namespace {

using elementary::BitWriter;

struct Layer {
    bool identifier = false; // is_object_layer_identifier, with verid 2
    uint32_t aspect = 1;     // 15: extended PAR follows
    bool control = false;    // vol_control_parameters
    bool vbv = false;
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t width = 176, height = 144;
};

// A whole video object layer header, start code included, that XviD takes.
Bytes LayerHeader(const Layer &l)
{
    BitWriter w;
    w.Put(0x00000120, 32);
    w.Put(0, 1); // random_accessible_vol
    w.Put(1, 8); // simple object type
    w.Put(l.identifier, 1);
    if (l.identifier)
        w.Put(2 << 3 | 1, 4 + 3); // verid 2, priority 1
    w.Put(l.aspect, 4);
    if (l.aspect == 15)
        w.Put(0x0B0B, 16);
    w.Put(l.control, 1);
    if (l.control) {
        w.Put(1, 2); // chroma 4:2:0
        w.Put(1, 1); // low_delay
        w.Put(l.vbv, 1);
        if (l.vbv) // every field 1s but the 3-bit one: markers in place
            for (int n : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1})
                w.Put(n == 3 ? 0 : (1u << n) - 1, n);
    }
    w.Put(l.shape, 2);
    if (l.shape == 3 && l.identifier)
        w.Put(0, 4);
    w.Put(1, 1);
    w.Put(l.resolution, 16);
    w.Put(1, 1);
    w.Put(l.fixedRate, 1);
    if (l.fixedRate) {
        int bits = 1;
        while (bits < 16 && (1u << bits) < l.resolution)
            ++bits;
        w.Put(1, bits);
    }
    if (l.shape == 0) {
        w.Put(1, 1);
        w.Put(l.width, 13);
        w.Put(1, 1);
        w.Put(l.height, 13);
        w.Put(1, 1);
    }
    w.Put(0, 1);                    // interlaced
    w.Put(1, 1);                    // obmc_disable
    w.Put(0, l.identifier ? 2 : 1); // sprite_enable
    w.Put(0, 1);                    // not_8_bit
    w.Put(0, 1);                    // quant_type
    if (l.identifier)
        w.Put(0, 1); // quarter_sample
    w.Put(1, 1);     // complexity_estimation_disable
    w.Put(1, 1);     // resync_marker_disable
    w.Put(0, 1);     // data_partitioned
    if (l.identifier)
        w.Put(0, 2); // newpred_enable, reduced_resolution_vop_enable
    w.Put(0, 1);     // scalability
    return w.Take();
}

TEST(LayerSize, TestStreams)
{
    for (const char *name : {"mpeg4_4s", "mpeg4_d1_4s", "mpeg4_202x150_1s"}) {
        const Stream s = LoadStream(name);
        ASSERT_GT(s.pictures.size(), 1u);
        const LayerSize key = LargestLayerSize(s.pictures[0].Data());
        EXPECT_EQ(key.width, s.width) << name;
        EXPECT_EQ(key.height, s.height) << name;
        const LayerSize p = LargestLayerSize(s.pictures[1].Data());
        EXPECT_EQ(p.width, 0) << name;
        EXPECT_EQ(p.height, 0) << name;
    }
    EXPECT_EQ(LargestLayerSize({}).width, 0);
    const uint8_t bare[] = {0x00, 0x00, 0x01, 0x20};
    EXPECT_EQ(LargestLayerSize(bare).width, 0);
}

// Every field that moves the size's bits, each header read by us and by XviD: both find
// the same size.
TEST(LayerSize, ReadsAsXvidDoes)
{
    std::vector<Layer> layers;
    for (bool identifier : {false, true})
        for (uint32_t aspect : {1u, 15u})
            for (int control = 0; control < 3; ++control)
                for (uint32_t resolution : {0u, 1u, 2u, 3u, 25u, 30000u, 65535u})
                    for (bool fixedRate : {false, true}) {
                        Layer l;
                        l.identifier = identifier;
                        l.aspect = aspect;
                        l.control = control > 0;
                        l.vbv = control > 1;
                        l.resolution = resolution;
                        l.fixedRate = fixedRate;
                        l.width = 16 + 2 * uint32_t(layers.size() % 50);
                        l.height = 16 + 2 * uint32_t(layers.size() % 37);
                        layers.push_back(l);
                    }
    for (size_t n = 0; n < layers.size(); ++n) {
        const Layer &l = layers[n];
        SCOPED_TRACE("layer " + std::to_string(n));
        const Payload header(LayerHeader(l));
        const LayerSize ours = LargestLayerSize(header.Data());
        EXPECT_EQ(ours.width, int32_t(l.width));
        EXPECT_EQ(ours.height, int32_t(l.height));
        const auto decoder = XvidDecoder::Create();
        const XvidDecodeResult r = decoder->Decode(header.Data());
        ASSERT_EQ(r.type, -1);
        EXPECT_EQ(r.layerWidth, int32_t(l.width));
        EXPECT_EQ(r.layerHeight, int32_t(l.height));
    }
    // Shapes other than rectangular carry no size.
    for (uint32_t shape : {1u, 2u, 3u}) {
        Layer l;
        l.shape = shape;
        l.identifier = shape == 3;
        EXPECT_EQ(LargestLayerSize(Payload(LayerHeader(l)).Data()).width, 0) << shape;
    }
}

// A layer larger than kMaxLayerSide a side, alone or after a key picture's own header
// in the same data, is refused without reaching XviD: the instance decodes its stream
// on as before.
TEST(LayerSize, OversizedLayersAreRefused)
{
    const Stream s = LoadStream("mpeg4_4s");
    const std::vector<Picture> reference = LoadReference("mpeg4_4s", s.width, s.height);
    const auto decoder = XvidDecoder::Create();
    for (size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(DecodePicture(*decoder, s.pictures[i].Data()).hasPicture);
    constexpr uint32_t kMax = XvidDecoder::kMaxLayerSide;
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {kMax + 1, 16}, {16, kMax + 1}, {8191, 8191}, {kMax + 16, kMax + 16}};
    for (const auto &[width, height] : sizes) {
        Layer l;
        l.width = width;
        l.height = height;
        const Bytes header = LayerHeader(l);
        const Decoded alone = DecodePicture(*decoder, Payload(header).Data());
        EXPECT_TRUE(alone.rejected) << width << "x" << height;
        Bytes behind(s.pictures[25].Data().begin(), s.pictures[25].Data().end());
        behind.insert(behind.end(), header.begin(), header.end());
        EXPECT_TRUE(DecodePicture(*decoder, Payload(behind).Data()).rejected);
    }
    for (size_t i = 5; i < 10; ++i) {
        const Decoded d = DecodePicture(*decoder, s.pictures[i].Data());
        ASSERT_TRUE(d.hasPicture) << i;
        EXPECT_GE(Psnr(CopyPicture(d.result), reference[i]), 40.0) << i;
    }
    // The largest size taken is decoded.
    Layer largest;
    largest.width = kMax;
    largest.height = 64;
    const Decoded d = DecodePicture(*decoder, Payload(LayerHeader(largest)).Data());
    EXPECT_TRUE(d.layerHeader);
    EXPECT_EQ(d.layerWidth, int32_t(kMax));
}

} // namespace
} // namespace qelvano::engine::test
