// The exported functions' argument checks, result codes and frame layout.
#include <array>
#include <cstring>

#include "tests/voice/frames.h"
#include "tests/voice/signals.h"
#include "voice/g711.h"
#include "voice/voice_frame.h"

namespace qelvano::voice::test {
namespace {

// The sixteen types that both resets accept. The loop in NeverChangesTheFrame runs over this list,
// so a type left out here is not covered there.
constexpr int kAllTypes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

// Builds a frame by hand: the marker low byte first, the word count, a zero byte, then 2 * words
// payload bytes of one value. MakeFrame(80) is 164 bytes with f[2] = 80. Keep words at 255 or
// below: the count has a single byte, so 256 would be stored as 0.
std::vector<uint8_t> MakeFrame(size_t words, uint16_t marker = 0x0100, uint8_t fill = 0)
{
    std::vector<uint8_t> f(4 + 2 * words, fill);
    f[0] = uint8_t(marker);
    f[1] = uint8_t(marker >> 8);
    f[2] = uint8_t(words);
    f[3] = 0;
    return f;
}

// Several calls break more than one rule at once, and the expected code tells which check comes
// first: state, then input, then output. The encoder rows also pass a count of 0, which is an
// error too, so the pointer checks must come before the count check.
TEST(VoiceArguments, NullPointersAreReportedInOrder)
{
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_EncReset(&state, 2), 0);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES] = {};
    // All zeros, so the marker is wrong as well. The decode rows that pass this frame still expect
    // a null-pointer code, which puts the pointer checks ahead of the marker check.
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES] = {};
    int16_t count = 0;
    // Left without a reset: the null frame must be reported whatever the record holds.
    VoiceTranscoderState transcoder;

    struct Case {
        const char *what;
        int32_t result;
        int32_t expected;
    };
    const Case cases[] = {
        {"EncReset state", HI_VOICE_EncReset(nullptr, 2), HI_ERR_VOICE_NULL_STATE},
        {"DecReset state", HI_VOICE_DecReset(nullptr, 2), HI_ERR_VOICE_NULL_STATE},
        {"Encode all null", HI_VOICE_EncodeFrame(nullptr, nullptr, nullptr, 0), HI_ERR_VOICE_NULL_STATE},
        {"Encode samples", HI_VOICE_EncodeFrame(&state, nullptr, nullptr, 0), HI_ERR_VOICE_NULL_INPUT},
        {"Encode frame", HI_VOICE_EncodeFrame(&state, samples, nullptr, 0), HI_ERR_VOICE_NULL_OUTPUT},
        {"Decode all null", HI_VOICE_DecodeFrame(nullptr, nullptr, nullptr, nullptr), HI_ERR_VOICE_NULL_STATE},
        {"Decode frame", HI_VOICE_DecodeFrame(&state, nullptr, nullptr, nullptr), HI_ERR_VOICE_NULL_INPUT},
        {"Decode samples", HI_VOICE_DecodeFrame(&state, frame, nullptr, &count), HI_ERR_VOICE_NULL_OUTPUT},
        {"Decode count", HI_VOICE_DecodeFrame(&state, frame, samples, nullptr), HI_ERR_VOICE_NULL_OUTPUT},
        {"TransCodeReset state", HI_VOICE_TransCodeReset(nullptr, 97), HI_ERR_VOICE_NULL_TRANSCODER},
        {"TransCodeFrame all null", HI_VOICE_TransCodeFrame(nullptr, nullptr), HI_ERR_VOICE_NULL_TRANSCODER},
        {"TransCodeFrame frame", HI_VOICE_TransCodeFrame(&transcoder, nullptr), HI_ERR_VOICE_NULL_INPUT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(VoiceArguments, NullCountWritesNoSamples)
{
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_DecReset(&state, 2), 0);
    // Valid for type 2, 80 words for 160 samples, so the null count is the only reason to refuse
    // it. Decoding before checking the count would overwrite the 0x1234 pattern.
    const std::vector<uint8_t> frame = MakeFrame(80, 0x0100, 0x55);
    std::array<int16_t, HI_VOICE_MAX_DECODED_SAMPLES> samples;
    samples.fill(0x1234);
    EXPECT_EQ(HI_VOICE_DecodeFrame(&state, frame.data(), samples.data(), nullptr), HI_ERR_VOICE_NULL_OUTPUT);
    for (int16_t s : samples)
        ASSERT_EQ(s, 0x1234);
}

TEST(VoiceArguments, SampleCountIsCheckedBeforeTheTypeAndReadAsSixteenBits)
{
    VoiceCodecState state;
    // 481 samples are the most that one call accepts, so no accepted count below reads past the
    // end.
    const std::vector<int16_t> input = ChirpNoise(481);
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    ASSERT_EQ(HI_VOICE_EncReset(&state, 1), 0);
    struct Case {
        int32_t count;
        int32_t expected;
    };
    // Accepted counts are 1 to 481, taken from the low 16 bits: 0x8000 becomes -32768 and fails,
    // while 0x10000 + 160 becomes 160. That case has to stay last, because the check of frame[2]
    // after the loop looks at the frame it leaves behind.
    for (const Case c : {Case{0, HI_ERR_VOICE_SAMPLE_COUNT}, Case{-1, HI_ERR_VOICE_SAMPLE_COUNT},
                         Case{482, HI_ERR_VOICE_SAMPLE_COUNT}, Case{0x8000, HI_ERR_VOICE_SAMPLE_COUNT},
                         Case{481, 0}, Case{1, 0}, Case{0x10000 + 160, 0}})
        EXPECT_EQ(HI_VOICE_EncodeFrame(&state, input.data(), frame, c.count), c.expected) << c.count;
    // 0x10000 + 160 is 160 samples.
    EXPECT_EQ(frame[2], 80);

    // The refused type 8 stays in the state, so the next two calls each meet a bad type. With a
    // count of 0 the count error wins; with 160 samples the type error shows.
    ASSERT_EQ(HI_VOICE_EncReset(&state, 8), HI_ERR_VOICE_ENC_TYPE);
    EXPECT_EQ(HI_VOICE_EncodeFrame(&state, input.data(), frame, 0), HI_ERR_VOICE_SAMPLE_COUNT);
    EXPECT_EQ(HI_VOICE_EncodeFrame(&state, input.data(), frame, 160), HI_ERR_VOICE_ENC_TYPE);
}

TEST(VoiceReset, UnsupportedTypeIsStoredAndRefusedByLaterCalls)
{
    // Most of these sit right beside the accepted groups 1 to 7, 35 to 39 and 65 to 68. 97 and 100
    // are types for the transcoder's reset, not for these two. -1 must read back as -1, so the
    // stored field has to be signed.
    for (int type : {0, 8, 34, 40, 64, 69, 97, 100, -1}) {
        VoiceCodecState enc, dec;
        // A known pattern in place of a cleared record, so that a byte written by the refused
        // reset shows up below.
        std::memset(&enc, 0xAA, sizeof enc);
        std::memset(&dec, 0xAA, sizeof dec);
        EXPECT_EQ(HI_VOICE_EncReset(&enc, type), HI_ERR_VOICE_ENC_TYPE) << type;
        EXPECT_EQ(HI_VOICE_DecReset(&dec, type), HI_ERR_VOICE_DEC_TYPE) << type;
        EXPECT_EQ(enc.type, type);
        EXPECT_EQ(dec.type, type);
        // Only the type field was written.
        const auto *bytes = reinterpret_cast<const uint8_t *>(&enc);
        // Starts at 2 because the type takes the first two bytes of the record.
        for (size_t i = 2; i < sizeof enc; i++)
            ASSERT_EQ(bytes[i], 0xAA) << type;

        const std::vector<int16_t> input(160, 100);
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        EXPECT_EQ(HI_VOICE_EncodeFrame(&enc, input.data(), frame, 160), HI_ERR_VOICE_ENC_TYPE);
        int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
        // Not 0, so the check below proves that the refused decode itself wrote 0.
        int16_t count = 7;
        EXPECT_EQ(HI_VOICE_DecodeFrame(&dec, MakeFrame(80).data(), samples, &count), HI_ERR_VOICE_DEC_TYPE);
        EXPECT_EQ(count, 0);
    }
}

TEST(VoiceReset, TypeIsTheArgumentsLowSixteenBits)
{
    // Neither argument is a valid type as a full 32-bit number; both are accepted because only the
    // low half counts: 0x10002 gives 2, 0x7FFF0044 gives 68.
    VoiceCodecState state;
    EXPECT_EQ(HI_VOICE_EncReset(&state, 0x10000 + 2), 0);
    EXPECT_EQ(state.type, 2);
    EXPECT_EQ(HI_VOICE_DecReset(&state, 0x7FFF0000 + 68), 0);
    EXPECT_EQ(state.type, 68);
}

// Payload words for 160 samples (161 for type 35), as the frame format gives them.
TEST(VoiceFrameLayout, PayloadLengthsOfTheCommonBlock)
{
    struct Case {
        int type;
        int samples;
        int words;
    };
    // Words are samples * bits per code / 16, rounded down, so leftover codes are dropped: type 5
    // with 11 samples has 33 bits and 2 words, type 7 with 481 has 2405 bits and 150. Types 3 and
    // 35 add 2 header words. Type 35 keeps its first sample in the header, so 161 samples need 160
    // four-bit codes: 2 + 40 = 42.
    const Case cases[] = {{1, 160, 80},  {2, 160, 80},  {65, 160, 80}, {66, 160, 80}, {3, 160, 42},
                          {35, 161, 42}, {67, 160, 40}, {4, 160, 20},  {36, 160, 20}, {68, 160, 20},
                          {5, 160, 30},  {37, 160, 30}, {6, 160, 40},  {38, 160, 40}, {7, 160, 50},
                          {39, 160, 50}, {1, 481, 240}, {1, 1, 0},     {3, 1, 2},     {35, 1, 2},
                          {67, 3, 0},    {5, 11, 2},    {7, 481, 150}, {68, 167, 20}};
    const std::vector<int16_t> input = ChirpNoise(481);
    for (const Case &c : cases) {
        VoiceCodecState state;
        ASSERT_EQ(HI_VOICE_EncReset(&state, c.type), 0);
        // The 16 bytes behind the largest frame let the 0xEE check catch an overrun even when the
        // frame is full.
        std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES + 16> frame;
        frame.fill(0xEE);
        ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input.data(), frame.data(), c.samples), 0);
        EXPECT_EQ(frame[0], 0x00);
        EXPECT_EQ(frame[1], 0x01);
        EXPECT_EQ(frame[2], c.words) << "type " << c.type << ", " << c.samples << " samples";
        EXPECT_EQ(frame[3], 0);
        // Exactly 4 + 2 * L bytes are written.
        for (size_t i = 4 + 2 * size_t(c.words); i < frame.size(); i++)
            ASSERT_EQ(frame[i], 0xEE) << "type " << c.type << " wrote byte " << i;
    }
}

// One row of the decoder's length rule: a payload of so many words for a type, the expected result
// and the expected sample count, which is 0 for a refused frame.
struct LengthCase {
    int type;
    int words;
    int32_t result;
    int samples;
};

class VoiceDecodeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(VoiceDecodeLength, FollowsTheLengthRuleOfTheType)
{
    const LengthCase c = GetParam();
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_DecReset(&state, c.type), 0);
    const VoiceCodecState before = state;
    // Types 3 and 35 read the fill as their header too. 0x21 makes the step index 33, within the
    // table's 88, so only the length can get a frame refused.
    const std::vector<uint8_t> frame = MakeFrame(size_t(c.words), 0x0100, 0x21);
    std::array<int16_t, HI_VOICE_MAX_DECODED_SAMPLES + 8> samples;
    samples.fill(0x4321);
    int16_t count = 99;
    EXPECT_EQ(HI_VOICE_DecodeFrame(&state, frame.data(), samples.data(), &count), c.result);
    EXPECT_EQ(count, c.samples);
    // For a refused frame c.samples is 0, so this covers the whole array: nothing at all may be
    // written.
    for (size_t i = size_t(c.samples); i < samples.size(); i++)
        ASSERT_EQ(samples[i], 0x4321) << "wrote sample " << i;
    if (c.result != 0) {
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << "a rejected frame changed the state";
    }
}

constexpr int32_t kBad = HI_ERR_VOICE_FRAME_LENGTH;
// G.711 and ADPCM types 4 to 7, 36 to 39 and 68 take whole blocks of 80 samples up to 480: type 1
// needs multiples of 40 words, so 85 fails, and type 4 refuses 70 words, which would be 560
// samples. Type 67 takes any length from 1 to 122 words, 4 samples each. Type 3 gives (words - 2)
// * 4 samples and type 35 one more, so 2 words decode to 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Table, VoiceDecodeLength,
    ::testing::Values(LengthCase{1, 80, 0, 160}, LengthCase{1, 85, kBad, 0}, LengthCase{2, 40, 0, 80},
                      LengthCase{65, 240, 0, 480}, LengthCase{66, 250, kBad, 0}, LengthCase{2, 1, kBad, 0},
                      LengthCase{67, 122, 0, 488}, LengthCase{3, 122, 0, 480}, LengthCase{35, 122, 0, 481},
                      LengthCase{67, 123, kBad, 0}, LengthCase{3, 123, kBad, 0}, LengthCase{67, 1, 0, 4},
                      LengthCase{3, 2, 0, 0}, LengthCase{35, 2, 0, 1}, LengthCase{3, 1, kBad, 0},
                      LengthCase{35, 1, kBad, 0}, LengthCase{3, 7, 0, 20}, LengthCase{4, 10, 0, 80},
                      LengthCase{36, 60, 0, 480}, LengthCase{4, 70, kBad, 0}, LengthCase{4, 20, 0, 160},
                      LengthCase{5, 15, 0, 80}, LengthCase{37, 90, 0, 480}, LengthCase{5, 16, kBad, 0},
                      LengthCase{6, 20, 0, 80}, LengthCase{38, 30, kBad, 0}, LengthCase{7, 25, 0, 80},
                      LengthCase{39, 150, 0, 480}, LengthCase{7, 26, kBad, 0}, LengthCase{68, 10, 0, 80},
                      LengthCase{68, 60, 0, 480}, LengthCase{68, 61, kBad, 0}, LengthCase{68, 0, kBad, 0},
                      LengthCase{3, 0, kBad, 0}));

TEST(VoiceDecode, MarkerIsTestedOnBitsEightAndNineFirst)
{
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_DecReset(&state, 2), 0);
    struct Case {
        uint16_t marker;
        int words;
        int32_t expected;
    };
    // Only bits 8 and 9 count, and they must be 1 and 0. 0x0D00, 0xF100 and 0x01FF differ
    // elsewhere and pass; 0x0300 has both bits set and fails.
    const Case cases[] = {{0x0001, 80, HI_ERR_VOICE_FRAME_MARKER}, {0x0000, 80, HI_ERR_VOICE_FRAME_MARKER},
                          {0x0300, 80, HI_ERR_VOICE_FRAME_MARKER}, {0x0200, 80, HI_ERR_VOICE_FRAME_MARKER},
                          {0x0D00, 80, 0},
                          {0xF100, 80, 0},
                          {0x01FF, 80, 0},
                          // The marker goes before the length, the length before the type.
                          {0x0001, 0, HI_ERR_VOICE_FRAME_MARKER}, {0x0100, 0, HI_ERR_VOICE_FRAME_LENGTH}};
    for (const Case &c : cases) {
        int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
        int16_t count = 99;
        EXPECT_EQ(HI_VOICE_DecodeFrame(&state, MakeFrame(size_t(c.words), c.marker).data(), samples, &count),
                  c.expected)
            << std::hex << c.marker;
        EXPECT_EQ(count, c.expected == 0 ? 160 : 0);
    }
    // The refused type is stored, so all three calls below carry a bad type, and each shows which
    // check is reached before it.
    VoiceCodecState bad;
    HI_VOICE_DecReset(&bad, 8);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
    int16_t count;
    EXPECT_EQ(HI_VOICE_DecodeFrame(&bad, MakeFrame(80, 0x0001).data(), samples, &count), HI_ERR_VOICE_FRAME_MARKER);
    EXPECT_EQ(HI_VOICE_DecodeFrame(&bad, MakeFrame(0).data(), samples, &count), HI_ERR_VOICE_FRAME_LENGTH);
    // 85 words break the block rule of G.711, yet the type is reported: only the test for an empty
    // payload precedes the type check, while the rule for each type follows it.
    EXPECT_EQ(HI_VOICE_DecodeFrame(&bad, MakeFrame(85).data(), samples, &count), HI_ERR_VOICE_DEC_TYPE);
}

// One 8-bit code fills half a word, so the encoder succeeds with a payload of 0 words, and the
// decoder refuses an empty payload.
TEST(VoiceDecode, OneSampleG711FrameIsNotDecodable)
{
    VoiceCodecState enc, dec;
    ASSERT_EQ(HI_VOICE_EncReset(&enc, 1), 0);
    ASSERT_EQ(HI_VOICE_DecReset(&dec, 1), 0);
    const int16_t sample = 1000;
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    ASSERT_EQ(HI_VOICE_EncodeFrame(&enc, &sample, frame, 1), 0);
    EXPECT_EQ(frame[2], 0);
    int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
    int16_t count = 5;
    EXPECT_EQ(HI_VOICE_DecodeFrame(&dec, frame, samples, &count), HI_ERR_VOICE_FRAME_LENGTH);
    EXPECT_EQ(count, 0);
}

// A step index above the table's 88 marks a damaged frame: rejected, state unchanged.
TEST(VoiceDecode, ImaStepIndexAboveTheTableIsRejected)
{
    for (int type : {3, 35}) {
        // 88 and 89 sit on either side of the limit. 128 and 255 would be negative as a signed
        // byte and slip under it, so the index must be read as unsigned.
        for (int index : {0, 88, 89, 127, 128, 255}) {
            VoiceCodecState state;
            ASSERT_EQ(HI_VOICE_DecReset(&state, type), 0);
            const VoiceCodecState before = state;
            std::vector<uint8_t> frame = MakeFrame(42, 0x0100, 0x37);
            // Payload header: the predicted sample 0x2710 = 10000, low byte first, then the index.
            // Type 35 puts that sample out as its first one, hence samples[0] below.
            frame[4] = 0x10, frame[5] = 0x27, frame[6] = uint8_t(index), frame[7] = 0;
            int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
            int16_t count = 9;
            const int32_t result = HI_VOICE_DecodeFrame(&state, frame.data(), samples, &count);
            if (index <= 88) {
                EXPECT_EQ(result, 0) << index;
                EXPECT_EQ(count, type == 3 ? 160 : 161);
                if (type == 35) {
                    EXPECT_EQ(samples[0], 10000);
                }
            } else {
                EXPECT_EQ(result, HI_ERR_VOICE_FRAME_LENGTH) << index;
                EXPECT_EQ(count, 0);
                EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
            }
        }
    }
}

TEST(VoiceDecode, NeverChangesTheFrame)
{
    const std::vector<int16_t> input = ChirpNoise(480);
    for (int type : kAllTypes) {
        const std::vector<Frame> frames = EncodeSignal(type, input, type == 35 ? 161 : 160);
        // Taken before decoding; the decoded samples themselves are of no interest here.
        std::vector<Frame> copy = frames;
        DecodeFrames(type, frames);
        for (size_t i = 0; i < frames.size(); i++)
            EXPECT_EQ(frames[i].bytes, copy[i].bytes) << "type " << type;
    }
}

TEST(VoiceEncode, G711BytePairsInSampleOrderOrSwapped)
{
    // Samples made by decoding two codes encode back to exactly these codes, so the payload bytes
    // show the order directly.
    const int16_t input[2] = {AlawDecodeCode(0x11), AlawDecodeCode(0x22)};
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    VoiceCodecState state;
    ASSERT_EQ(HI_VOICE_EncReset(&state, 1), 0);
    ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input, frame, 2), 0);
    EXPECT_EQ(frame[4], 0x11);
    EXPECT_EQ(frame[5], 0x22);
    ASSERT_EQ(HI_VOICE_EncReset(&state, 65), 0);
    ASSERT_EQ(HI_VOICE_EncodeFrame(&state, input, frame, 2), 0);
    EXPECT_EQ(frame[4], 0x22);
    EXPECT_EQ(frame[5], 0x11);
    // Single codes of the laws.
    EXPECT_EQ(AlawEncodeSample(0), 0xD5);
    // -1 falls in the first negative step, so its code differs from that of 0 only in the sign
    // bit, 0x80.
    EXPECT_EQ(AlawEncodeSample(-1), 0x55);
    EXPECT_EQ(UlawEncodeSample(0), 0xFF);
    // Zero does not survive a round trip: its code 0xD5 decodes to 8, the middle of the lowest
    // step.
    EXPECT_EQ(AlawDecodeCode(0xD5), 8);
}

TEST(VoiceEncode, G711Of481SamplesFillsTheLargestFrame)
{
    const std::vector<int16_t> input = ChirpNoise(481);
    const std::vector<Frame> frames = EncodeSignal(2, input, 481);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), size_t(HI_VOICE_MAX_FRAME_BYTES));
    // 481 codes fill 240 words and the odd last one is dropped, so byte 479 is the final payload
    // byte and holds the code of input[479].
    EXPECT_EQ(frames[0].Payload()[479], UlawEncodeSample(input[479]));
}

TEST(VoiceEncode, ImaHeaders)
{
    // Long enough for exactly two frames of type 35, and for two whole frames of 160 for type 3.
    const std::vector<int16_t> input = ChirpNoise(2 * 161);
    // Type 3: a fresh encoder's header is predicted sample 0, index 0; the next frame's
    // is the state the first left behind.
    const std::vector<Frame> three = EncodeSignal(3, input, 160);
    ASSERT_GE(three.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(three[0].Payload(), three[0].Payload() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Payload byte 2 is the step index. It has moved off 0 because the encoder carries its state
    // from frame to frame.
    EXPECT_NE(three[1].Payload()[2], 0);
    EXPECT_EQ(three[1].Payload()[3], 0);

    // Type 35: 161 samples give 42 words and decode to 161 samples, the first exact.
    const std::vector<Frame> frames = EncodeSignal(35, input, 161);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Words(), 42u);
    const std::vector<int16_t> decoded = DecodeFrames(35, frames);
    ASSERT_EQ(decoded.size(), 322u);
    EXPECT_EQ(decoded[0], input[0]);
    // Output 161 opens the second frame. It is exact as well, since each type 35 header stores its
    // first sample unchanged.
    EXPECT_EQ(decoded[161], input[161]);
}

TEST(VoiceFrameSize, OnlyWhenTheWholeFrameIsThere)
{
    const std::vector<uint8_t> frame = MakeFrame(80);
    struct Case {
        size_t available;
        std::optional<size_t> size;
    };
    // The size comes from the length field, 4 + 2 * 80 = 164, so extra bytes do not raise it. With
    // 16 bytes the header is readable but the payload is not all there; with 3 even the header is
    // incomplete.
    for (const Case c : {Case{164, 164}, Case{500, 164}, Case{163, std::nullopt}, Case{16, std::nullopt},
                         Case{3, std::nullopt}, Case{0, std::nullopt}}) {
        std::vector<uint8_t> bytes = frame;
        bytes.resize(c.available, 0);
        EXPECT_EQ(VoiceFrameSize(bytes), c.size) << c.available;
    }
    // An empty payload still counts as a whole frame here, although the decoder refuses to decode
    // it.
    EXPECT_EQ(VoiceFrameSize(MakeFrame(0)), 4u);
}

} // namespace
} // namespace qelvano::voice::test
