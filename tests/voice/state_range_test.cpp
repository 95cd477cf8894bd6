// State records whose fields lie outside what their codec keeps them in (a record never
// reset, or overwritten by the host) are refused with HI_ERR_VOICE_STATE by every
// encoder, decoder and the transcoder, which then change nothing; and records the codecs
// themselves produce, on any signal and any codes, are never refused.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "tests/voice/frames.h"
#include "voice/voice_codec.h"

namespace qelvano::voice::test {
namespace {

// Checks the range test on codec records from both sides. Two tests reset a state, copy it out as
// a CodecRecord, damage it, copy it back and expect the exported call to refuse it without
// touching the state or the samples and frame bytes. The third runs long random input through an
// encoder and a decoder and expects RecordInRange to accept the record after every frame. The
// G.711 types 1, 2, 65 and 66 are not in this list, and no entry of the corruption table applies
// to them.
constexpr int kStatefulTypes[] = {3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

CodecRecord Read(const VoiceCodecState &state)
{
    // This is a copy: changing it has no effect on the state until Write puts it back.
    CodecRecord r;
    std::memcpy(&r, &state, sizeof r);
    return r;
}

// Replaces only the first sizeof(CodecRecord) bytes, so whatever the state holds beyond them keeps
// its value from the reset.
void Write(VoiceCodecState &state, const CodecRecord &r) { std::memcpy(&state, &r, sizeof r); }

bool IsG726(int type) { return (type >= 4 && type <= 7) || (type >= 36 && type <= 39); }

// One way to damage a freshly reset record. The predicate must accept only types that use the
// record member which apply changes; otherwise the damage would land in fields the codec does not
// read as such.
struct Corruption {
    const char *what;
    bool (*applies)(int type);
    std::function<void(CodecRecord &)> apply;
};

// These three predicates split kStatefulTypes without overlap, so each listed type meets the
// corruptions of exactly one record layout.
bool Ima(int type) { return type == 3 || type == 35 || type == 67; }
bool G726(int type) { return IsG726(type); }
bool Adpcm16(int type) { return type == 68; }

const std::vector<Corruption> &Corruptions()
{
    // Every entry must make the record invalid for each type its predicate accepts, or the test
    // that expects a refusal fails. Some values sit right at an edge: valid step indices run from
    // 0 to 88, so -1 and 89 are the nearest bad ones. The code size entry turns 2 into 5 and any
    // other size into 2, which is a legal size but never the one the type needs.
    static const std::vector<Corruption> table = {
        {"IMA step index -93", Ima, [](CodecRecord &r) { r.ima.stepIndex = -93; }},
        {"IMA step index -1", Ima, [](CodecRecord &r) { r.ima.stepIndex = -1; }},
        {"IMA step index 89", Ima, [](CodecRecord &r) { r.ima.stepIndex = 89; }},
        {"IMA step index 127", Ima, [](CodecRecord &r) { r.ima.stepIndex = 127; }},
        {"G.726 code size of another rate", G726,
         [](CodecRecord &r) { r.g726.codeBits = r.g726.codeBits == 2 ? 5 : 2; }},
        {"G.726 code size 9", G726, [](CodecRecord &r) { r.g726.codeBits = 9; }},
        {"G.726 sample format 1", G726, [](CodecRecord &r) { r.g726.sampleFormat = 1; }},
        {"G.726 YU 0", G726, [](CodecRecord &r) { r.g726.yu = 0; }},
        {"G.726 YU 5121", G726, [](CodecRecord &r) { r.g726.yu = 5121; }},
        {"G.726 YL negative", G726, [](CodecRecord &r) { r.g726.yl = -1; }},
        {"G.726 YL 2^30", G726, [](CodecRecord &r) { r.g726.yl = 1 << 30; }},
        {"G.726 AP -1", G726, [](CodecRecord &r) { r.g726.ap = -1; }},
        {"G.726 AP 513", G726, [](CodecRecord &r) { r.g726.ap = 513; }},
        {"G.726 A1 -30000", G726, [](CodecRecord &r) { r.g726.a[0] = -30000; }},
        {"G.726 A2 20000", G726, [](CodecRecord &r) { r.g726.a[1] = 20000; }},
        {"G.726 B4 40000", G726, [](CodecRecord &r) { r.g726.b[3] = 40000; }},
        {"G.726 DQ3 5000", G726, [](CodecRecord &r) { r.g726.dq[2] = 5000; }},
        {"G.726 SR1 -2000", G726, [](CodecRecord &r) { r.g726.sr[0] = -2000; }},
        {"G.726 PK1 2", G726, [](CodecRecord &r) { r.g726.pk[0] = 2; }},
        {"G.726 TD 7", G726, [](CodecRecord &r) { r.g726.td = 7; }},
        {"G.726 DMS -1", G726, [](CodecRecord &r) { r.g726.dms = -1; }},
        {"G.726 DML 20000", G726, [](CodecRecord &r) { r.g726.dml = 20000; }},
        {"ADPCM16 YU 0", Adpcm16, [](CodecRecord &r) { r.adpcm16.yu = 0; }},
        {"ADPCM16 YL 0", Adpcm16, [](CodecRecord &r) { r.adpcm16.yl = 0; }},
        {"ADPCM16 YL 2^30", Adpcm16, [](CodecRecord &r) { r.adpcm16.yl = 1 << 30; }},
        {"ADPCM16 AP -4", Adpcm16, [](CodecRecord &r) { r.adpcm16.ap = -4; }},
        {"ADPCM16 A2 -13000", Adpcm16, [](CodecRecord &r) { r.adpcm16.a2 = -13000; }},
        {"ADPCM16 B1 20000", Adpcm16, [](CodecRecord &r) { r.adpcm16.b[0] = 20000; }},
        {"ADPCM16 DQ 9000", Adpcm16, [](CodecRecord &r) { r.adpcm16.dq[5] = 9000; }},
        {"ADPCM16 TD 2", Adpcm16, [](CodecRecord &r) { r.adpcm16.td = 2; }},
        {"ADPCM16 DMS 4000", Adpcm16, [](CodecRecord &r) { r.adpcm16.dms = 4000; }},
    };
    return table;
}

// A square wave with a half period of 7 samples: samples 0 to 6 are -12000, 7 to 13 are 12000.
std::vector<int16_t> Tone(size_t n)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = int16_t((i / 7) % 2 ? 12000 : -12000);
    return s;
}

TEST(VoiceStateRange, CorruptRecordsAreRefusedAndNothingChanges)
{
    const std::vector<int16_t> signal = Tone(320);
    for (int type : kStatefulTypes) {
        // A valid frame of the type to decode.
        const std::vector<Frame> frames = EncodeSignal(type, signal, 320);
        // 320 samples in blocks of 320 make one frame, and the decoder half below relies on
        // frames[0].
        ASSERT_EQ(frames.size(), 1u);
        for (const Corruption &c : Corruptions()) {
            if (!c.applies(type))
                continue;
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));

            VoiceCodecState encoder;
            ASSERT_EQ(HI_VOICE_EncReset(&encoder, type), 0);
            CodecRecord r = Read(encoder);
            c.apply(r);
            Write(encoder, r);
            // Taken after the damage, so the comparison also catches a call that refuses the
            // record but repairs or resets it.
            const VoiceCodecState encoderBefore = encoder;
            std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> out;
            // The fill pattern makes a stray write visible anywhere in the buffer, not just in the
            // part a 320-sample frame would use.
            out.fill(0xEE);
            EXPECT_EQ(HI_VOICE_EncodeFrame(&encoder, signal.data(), out.data(), 320),
                      HI_ERR_VOICE_STATE);
            EXPECT_EQ(std::memcmp(&encoder, &encoderBefore, sizeof encoder), 0);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));

            VoiceCodecState decoder;
            ASSERT_EQ(HI_VOICE_DecReset(&decoder, type), 0);
            r = Read(decoder);
            c.apply(r);
            Write(decoder, r);
            const VoiceCodecState decoderBefore = decoder;
            std::array<int16_t, HI_VOICE_MAX_DECODED_SAMPLES> samples;
            samples.fill(0x5A5A);
            // Starts at -1 so that the 0 expected below must have been written by the decoder. The
            // count is the one output a refused call does set.
            int16_t count = -1;
            EXPECT_EQ(HI_VOICE_DecodeFrame(&decoder, frames[0].bytes.data(), samples.data(), &count),
                      HI_ERR_VOICE_STATE);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(std::memcmp(&decoder, &decoderBefore, sizeof decoder), 0);
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(),
                                    [](int16_t v) { return v == 0x5A5A; }));
        }
    }
}

TEST(VoiceStateRange, TranscoderRefusesEitherCorruptRecordAndLeavesTheFrame)
{
    struct Case {
        int transcode;
        int sourceType;
        bool corruptEncoder; // else the decoder
        std::function<void(CodecRecord &)> apply;
    };
    // Each case damages one of the two records and leaves the other as the reset made it, so a
    // transcoder that checked only one side would fail here. The last case changes the record's
    // type instead of a codec field.
    const Case cases[] = {
        {HI_VOICE_TRANSCODE_IMA_ADD_HEADER, 67, true, [](CodecRecord &r) { r.ima.stepIndex = -93; }},
        {HI_VOICE_TRANSCODE_IMA_ADD_HEADER, 67, false, [](CodecRecord &r) { r.ima.stepIndex = 100; }},
        {HI_VOICE_TRANSCODE_ADPCM16_TO_G726, 68, true, [](CodecRecord &r) { r.g726.yu = 1 << 20; }},
        {HI_VOICE_TRANSCODE_ADPCM16_TO_G726, 68, false, [](CodecRecord &r) { r.adpcm16.yu = 0; }},
        {HI_VOICE_TRANSCODE_ADPCM16_TO_G726, 68, false, [](CodecRecord &r) { r.type = 99; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transcode);
        VoiceTranscoderState state;
        ASSERT_EQ(HI_VOICE_TransCodeReset(&state, c.transcode), 0);
        // A reference, so that Write below changes the record inside the transcoder state and not
        // a copy.
        VoiceCodecState &record = c.corruptEncoder ? state.encoder : state.decoder;
        CodecRecord r = Read(record);
        c.apply(r);
        Write(record, r);
        // The frame comes from a separate, valid encoder of the source type, which leaves the
        // damaged record as the reason for the refusal.
        const std::vector<Frame> frames = EncodeSignal(c.sourceType, Tone(320), 320);
        std::vector<uint8_t> frame = frames[0].bytes;
        frame.resize(frame.size() + 4, 0xEE); // the room type 99 may write into
        const std::vector<uint8_t> before = frame;
        EXPECT_EQ(HI_VOICE_TransCodeFrame(&state, frame.data()), HI_ERR_VOICE_STATE);
        // The transcoder works in the caller's buffer, and the comparison covers the four appended
        // bytes too, so growing the frame before refusing would show.
        EXPECT_EQ(frame, before);
    }
}

// Random signals and random codes drive every codec to the ends of its ranges; the
// records it leaves must always pass.
TEST(VoiceStateRange, RecordsTheCodecsProduceAreNeverRefused)
{
    // The fixed seed makes a failure repeatable. The generator is shared by all types, so
    // reordering kStatefulTypes changes the input the later ones get.
    std::mt19937 rng(7);
    for (int type : kStatefulTypes) {
        SCOPED_TRACE(type);
        // Both states are reset once per type and then carried through 1500 frames, letting the
        // adaptation drift far from its start. The decoder is fed random codes, not the encoder's
        // output, so the two run independently.
        VoiceCodecState encoder;
        VoiceCodecState decoder;
        ASSERT_EQ(HI_VOICE_EncReset(&encoder, type), 0);
        ASSERT_EQ(HI_VOICE_DecReset(&decoder, type), 0);
        for (int i = 0; i < 1500; i++) {
            // Lengths run from 1 to the maximum, so frames that do not fill whole words are
            // covered as well.
            std::vector<int16_t> samples(1 + rng() % HI_VOICE_MAX_ENCODE_SAMPLES);
            const int shape = i % 4;
            for (size_t k = 0; k < samples.size(); k++) {
                const int16_t noise = int16_t(rng());
                // The shapes take turns: full-range noise, a full-scale square, quiet noise from
                // -32 to 31, and silence. The square's half period varies from 1 to 13 samples;
                // frame 5, for example, has 1 + 5 % 13 = 6.
                samples[k] = shape == 0   ? noise
                             : shape == 1 ? int16_t((k / (1 + i % 13)) % 2 ? 32767 : -32768)
                             : shape == 2 ? int16_t(noise >> 10)
                                          : 0;
            }
            uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
            ASSERT_EQ(HI_VOICE_EncodeFrame(&encoder, samples.data(), frame, int32_t(samples.size())), 0);
            ASSERT_TRUE(RecordInRange(Read(encoder))) << "frame " << i;

            // A frame of random codes of a length the decoder takes.
            size_t words;
            // Types 3 and 35 need at least two words because their payload starts with a 4-byte
            // header. The last branch builds frames of 80 to 480 samples in steps of 80: for type
            // 5, with 3-bit codes, 80 samples take 80 * 3 / 16 = 15 words.
            if (type == 67)
                words = 1 + rng() % 122;
            else if (type == 3 || type == 35)
                words = 2 + rng() % 121;
            else
                words = (80 * (1 + rng() % 6)) * size_t(Lookup(int16_t(type))->bits) / 16;
            std::vector<uint8_t> random(4 + 2 * words);
            for (uint8_t &b : random)
                b = uint8_t(rng());
            // The frame header is set after the random fill so that it survives. Byte 3 stays
            // random, and the decoder is expected to accept the frame regardless.
            random[0] = 0x00;
            random[1] = 0x01;
            random[2] = uint8_t(words);
            // Byte 6 is the third payload byte, after the 16-bit predicted sample. Left random it
            // could reach 255, beyond the last step index, 88.
            if (type == 3 || type == 35)
                random[6] = uint8_t(rng() % 89); // a step index the frame may carry
            int16_t decoded[HI_VOICE_MAX_DECODED_SAMPLES];
            int16_t count = 0;
            ASSERT_EQ(HI_VOICE_DecodeFrame(&decoder, random.data(), decoded, &count), 0);
            ASSERT_TRUE(RecordInRange(Read(decoder))) << "frame " << i;
        }
    }
}

} // namespace
} // namespace qelvano::voice::test
