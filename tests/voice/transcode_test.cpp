// The four transcoders, in place.
#include <cstring>

#include "tests/voice/frames.h"
#include "tests/voice/signals.h"

namespace qelvano::voice::test {
namespace {

TEST(VoiceTranscode, ResetChecks)
{
    VoiceTranscoderState state;
    // 96 and 101 lie just outside the accepted 97 to 100, 1 and 65 are codec types rather than
    // transcoder types, and 0x10000 + 5 is still refused when cut to 16 bits, as 5.
    for (int type : {0, 1, 96, 101, 65, 0x10000 + 5}) {
        // The fill is renewed for each type, so a refused reset that wrote any other value into
        // the state shows up at the exact byte.
        std::memset(&state, 0x5A, sizeof state);
        EXPECT_EQ(HI_VOICE_TransCodeReset(&state, type), HI_ERR_VOICE_TRANSCODE_TYPE) << type;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&state);
        for (size_t i = 0; i < sizeof state; i++)
            ASSERT_EQ(bytes[i], 0x5A) << "type " << type << " wrote byte " << i;
    }
    struct Case {
        int type;
        int encoder;
        int decoder;
    };
    // The last case carries a bit above the low 16: 0x10000 + 99 has to select the same pair as
    // 99, encoder 3 and decoder 67.
    for (const Case c : {Case{97, 1, 65}, Case{98, 2, 66}, Case{99, 3, 67}, Case{100, 4, 68},
                         Case{0x10000 + 99, 3, 67}}) {
        // The state still holds the fill or the previous case's pair, so both types checked below
        // must come from this call.
        ASSERT_EQ(HI_VOICE_TransCodeReset(&state, c.type), 0);
        EXPECT_EQ(state.encoder.type, c.encoder);
        EXPECT_EQ(state.decoder.type, c.decoder);
    }
}

TEST(VoiceTranscode, FrameChecks)
{
    VoiceTranscoderState state;
    ASSERT_EQ(HI_VOICE_TransCodeReset(&state, 97), 0);
    std::vector<uint8_t> frame = {0x00, 0x01, 1, 0, 0x12, 0x34};
    for (int encoder : {0, 5, 65, -1}) {
        // Only the encoder type is spoiled after a valid reset; the decoder type stays 65, so the
        // refusal has to come from checking the encoder.
        state.encoder.type = int16_t(encoder);
        EXPECT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), HI_ERR_VOICE_TRANSCODE_TYPE);
    }
    // One comparison after all four refusals is enough, since they share the buffer and a change
    // made by any of them would normally remain.
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x01, 1, 0, 0x12, 0x34}));
}

// Types 97 and 98 turn a swapped frame into the sample-order frame of the same samples
// and back; the header is neither tested nor changed.
TEST(VoiceTranscode, ByteSwapBothWays)
{
    const std::vector<int16_t> input = ChirpNoise(160);
    struct Case {
        int transcoder, swapped, plain;
    };
    for (const Case c : {Case{97, 65, 1}, Case{98, 66, 2}}) {
        const Frame swapped = EncodeSignal(c.swapped, input, 160)[0];
        const Frame plain = EncodeSignal(c.plain, input, 160)[0];
        VoiceTranscoderState state;
        ASSERT_EQ(HI_VOICE_TransCodeReset(&state, c.transcoder), 0);
        // The transcoder works in place, so it gets a copy and the encoded frame stays intact for
        // the comparison after the way back.
        std::vector<uint8_t> frame = swapped.bytes;
        ASSERT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);
        EXPECT_EQ(frame, plain.bytes);
        // Swapping the bytes of each word is its own inverse, so the same state and call must
        // restore the swapped frame.
        ASSERT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);
        EXPECT_EQ(frame, swapped.bytes);

        frame[0] = 0x77; // no marker test
        ASSERT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);
        EXPECT_EQ(frame[0], 0x77);
        // The payload starts after the 4 header bytes, so byte 5 is the second byte of the first
        // word; this third call puts it in plain order again despite the altered header.
        EXPECT_EQ(frame[5], plain.bytes[5]);
    }
}

// Types 99 and 100 are a decoder and an encoder of their own; each frame becomes what
// those two make of it.
TEST(VoiceTranscode, DecodeAndReencodeFrameByFrame)
{
    const std::vector<int16_t> input = ChirpNoise(kRate);
    struct Case {
        int transcoder, from, to;
        // In bytes: the 4 for transcoder 99 are two more 16-bit words per frame.
        size_t growth;
    };
    for (const Case c : {Case{99, 67, 3, 4}, Case{100, 68, 4, 0}}) {
        const std::vector<Frame> frames = EncodeSignal(c.from, input, 160);
        VoiceTranscoderState state;
        ASSERT_EQ(HI_VOICE_TransCodeReset(&state, c.transcoder), 0);
        VoiceCodecState dec, enc;
        // The reference decoder and encoder are reset once, outside the frame loop, because they
        // must carry their state from frame to frame just as the transcoder does.
        ASSERT_EQ(HI_VOICE_DecReset(&dec, c.from), 0);
        ASSERT_EQ(HI_VOICE_EncReset(&enc, c.to), 0);
        std::vector<Frame> converted;
        for (const Frame &f : frames) {
            std::vector<uint8_t> frame = f.bytes;
            frame.resize(f.bytes.size() + c.growth, 0xCC); // the room the caller gives
            ASSERT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);

            int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
            int16_t count = 0;
            ASSERT_EQ(HI_VOICE_DecodeFrame(&dec, f.bytes.data(), samples, &count), 0);
            uint8_t expected[HI_VOICE_MAX_FRAME_BYTES];
            ASSERT_EQ(HI_VOICE_EncodeFrame(&enc, samples, expected, count), 0);
            // Byte 2 counts 16-bit words after the 4-byte header. Comparing whole vectors also
            // checks the length, so the added room must be filled exactly, with no 0xCC left over.
            ASSERT_EQ(frame, std::vector<uint8_t>(expected, expected + 4 + 2 * expected[2]));
            converted.push_back({frame});
        }
        EXPECT_EQ(converted[0].Words(), frames[0].Words() + c.growth / 2);
        // What comes out is the same speech.
        EXPECT_GT(SnrDb(input, DecodeFrames(c.to, converted)), 5.0) << "transcoder " << c.transcoder;
    }
}

TEST(VoiceTranscode, UndecodableFrameIsLeftAsItCame)
{
    VoiceTranscoderState state;
    ASSERT_EQ(HI_VOICE_TransCodeReset(&state, 99), 0);
    // 121 words of type 67 decode to 484 samples, more than an encoder takes.
    for (size_t words : {size_t(121), size_t(122), size_t(123), size_t(0)}) {
        // Header, payload and 4 spare bytes: 121 words give 4 + 242 + 4 = 250. The spare bytes are
        // the room for growth, and the fill reveals a write there too.
        std::vector<uint8_t> frame(4 + 2 * words + 4, 0x3C);
        frame[0] = 0x00, frame[1] = 0x01, frame[2] = uint8_t(words), frame[3] = 0;
        const std::vector<uint8_t> before = frame;
        // The call still reports 0, so a caller cannot tell from the result that the frame was not
        // converted.
        EXPECT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);
        EXPECT_EQ(frame, before) << words << " words";
    }
    ASSERT_EQ(HI_VOICE_TransCodeReset(&state, 100), 0);
    std::vector<uint8_t> frame = {0x01, 0x00, 10, 0}; // wrong marker
    // 4 header bytes and 10 words make 24 bytes, so the marker is the only thing wrong with the
    // frame.
    frame.resize(24, 0x11);
    const std::vector<uint8_t> before = frame;
    EXPECT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);
    EXPECT_EQ(frame, before);
}

TEST(VoiceTranscode, ImaFrameOfFortyWordsBecomesFortyTwo)
{
    const std::vector<Frame> frames = EncodeSignal(67, ChirpNoise(160), 160);
    // Type 67 packs four samples into a word, so 160 samples take 40 words.
    ASSERT_EQ(frames[0].Words(), 40u);
    VoiceTranscoderState state;
    ASSERT_EQ(HI_VOICE_TransCodeReset(&state, 99), 0);
    std::vector<uint8_t> frame = frames[0].bytes;
    // Room for the two extra words, which the caller has to provide because the frame grows in
    // place.
    frame.resize(frame.size() + 4);
    ASSERT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), 0);
    EXPECT_EQ(frame[2], 42);
}

} // namespace
} // namespace qelvano::voice::test
