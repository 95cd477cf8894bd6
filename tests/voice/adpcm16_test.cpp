// Type 68, the 16 kbit/s ADPCM of this library: checked by its own algorithm.
#include "tests/voice/frames.h"
#include "tests/voice/signals.h"
#include "voice/adpcm16.h"

namespace qelvano::voice::test {
namespace {

// Worked by hand from the reset state, step by step through the algorithm:
//  x = 1000: SEI = 0, Y = 544, D = 1000, DL = 8*128 + 250 = 1274, DLN = 1138 >= 261: I = 1;
//            DQL = 365 + 136 = 501, DQ = (245*128) >> 11 = 15, SR = 15.
//            Update: YU = 966, YL = 35238, SR1 = 7, SR2 = 16, A1 = 192, A2 = 128, AP = 32,
//            B1..B6 = 64, DQ1 = 15, DQ2..DQ6 = 32.
//  x = 1000: SEZI = 64*15 + 5*64*32 = 11200, SEI = 11200 + 192*7 + 128*16 = 14592,
//            Y = (8*(966 - 550) + 35238) >> 6 = 602, D = 998, DL = 1273, DLN = 1123: I = 1;
//            DQL = 365 + 150 = 515, DQ = (131*128) >> 10 = 16, SR = 1 + 16 = 17.
//  x = 0 from reset: D = 0, DL = -128: I = 0; DQL = 252, DQ = (252*128) >> 13 = 3, SR = 3.
//  x = -1000 from reset: I = 3 - 1 = 2, DQ = -15, SR = -15.
TEST(Adpcm16, HandWorkedSamplesFromReset)
{
    struct Case {
        std::vector<int16_t> input;
        std::vector<uint8_t> codes;
        std::vector<int16_t> reconstructed;
    };
    const Case cases[] = {{{1000, 1000}, {1, 1}, {15, 17}}, {{0}, {0}, {3}}, {{-1000}, {2}, {-15}}};
    for (const Case &c : cases) {
        Adpcm16State state;
        Adpcm16Reset(state);
        std::vector<uint8_t> codes(c.input.size());
        std::vector<int16_t> sr(c.input.size());
        Adpcm16EncodeBlock(state, c.input.data(), c.input.size(), codes.data(), sr.data());
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(sr, c.reconstructed);

        Adpcm16State dec;
        Adpcm16Reset(dec);
        std::vector<int16_t> out(c.codes.size());
        Adpcm16DecodeBlock(dec, c.codes.data(), c.codes.size(), out.data());
        EXPECT_EQ(out, c.reconstructed);
    }
    Adpcm16State state;
    Adpcm16Reset(state);
    const int16_t x[2] = {1000, 1000};
    uint8_t codes[2];
    Adpcm16EncodeBlock(state, x, 2, codes);
    // After the second sample: YU = 602 + ((439*32 - 602) >> 5) = 1022; P = 17 and the
    // previous P = 15 share a sign, so A1 = 192 + 192 - (192 >> 8) = 384.
    EXPECT_EQ(state.yu, 1022);
    EXPECT_EQ(state.a1, 384);
}

// The decoder, reset with the encoder and fed every frame, reproduces sample by sample
// the reconstructed signal the encoder computed.
TEST(Adpcm16, DecoderTracksTheEncodersReconstruction)
{
    for (const auto &signal : {ChirpNoise(2 * kRate), Square(1600), ChirpNoise(kRate, 30000, 3)}) {
        const std::vector<Frame> frames = EncodeSignal(68, signal, 160);
        Adpcm16State encoder;
        Adpcm16Reset(encoder);
        std::vector<uint8_t> codes(signal.size());
        std::vector<int16_t> reconstructed(signal.size());
        Adpcm16EncodeBlock(encoder, signal.data(), signal.size(), codes.data(), reconstructed.data());

        const std::vector<int16_t> decoded = DecodeFrames(68, frames);
        ASSERT_EQ(decoded.size(), signal.size());
        EXPECT_EQ(decoded, reconstructed);
    }
}

// A difference beyond 16 bits is limited, not wrapped into the opposite sign.
TEST(Adpcm16, LargeDifferenceKeepsItsSign)
{
    struct Case {
        int16_t sr1;
        int16_t x;
        uint8_t code;
    };
    // With A1 = 1.0 the prediction is 2 * SR1: -32000 and +32000.
    for (const Case c : {Case{-16000, 32767, 1}, Case{16000, -32768, 2}, Case{-16000, 0, 1}}) {
        Adpcm16State state;
        Adpcm16Reset(state);
        state.a1 = 16384;
        state.sr1 = c.sr1;
        state.sr2 = 0;
        uint8_t code = 0xFF;
        Adpcm16EncodeBlock(state, &c.x, 1, &code);
        EXPECT_EQ(code, c.code) << c.x;
    }
    // On a full-scale square the round trip stays better than silence.
    const std::vector<int16_t> square = Square(1600);
    EXPECT_GT(SnrDb(square, DecodeFrames(68, EncodeSignal(68, square, 160))), 2.0);
}

TEST(Adpcm16, PackingAndFrameLengths)
{
    const std::vector<int16_t> input = ChirpNoise(167 + 160);
    Adpcm16State reference;
    Adpcm16Reset(reference);
    std::vector<uint8_t> codes(input.size());
    Adpcm16EncodeBlock(reference, input.data(), input.size(), codes.data());

    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_EncReset(&state, 68), 0);
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    // 167 samples: L = 20, the last 7 codes dropped, but the state has run over them.
    ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input.data(), frame, 167), 0);
    ASSERT_EQ(frame[2], 20);
    for (size_t i = 0; i < 20; i++) {
        const uint16_t word = uint16_t(frame[4 + 2 * i] | frame[5 + 2 * i] << 8);
        for (size_t k = 0; k < 8; k++)
            ASSERT_EQ(word >> (14 - 2 * k) & 3, codes[8 * i + k]) << "code " << 8 * i + k;
    }
    ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input.data() + 167, frame, 160), 0);
    for (size_t i = 0; i < 20; i++) {
        const uint16_t word = uint16_t(frame[4 + 2 * i] | frame[5 + 2 * i] << 8);
        for (size_t k = 0; k < 8; k++)
            ASSERT_EQ(word >> (14 - 2 * k) & 3, codes[167 + 8 * i + k]) << "second frame, code " << 8 * i + k;
    }

    VoiceCodecState dec;
    ASSERT_EQ(HI_VOICE_DecReset(&dec, 68), 0);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
    int16_t count = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(&dec, frame, samples, &count), 0);
    EXPECT_EQ(count, 160);
}

} // namespace
} // namespace qelvano::voice::test
