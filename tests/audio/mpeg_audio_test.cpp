// The MPEG audio frame assembler through its entry point: against libmpg123 decoding the
// whole stream directly, on real MP2 and MP3 from ffmpeg fed in pieces of random sizes,
// and the carry-over, room and overflow rules on hand-built payloads.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "audio/mpeg_audio.h"
#include "audio/mpeg_audio_header.h"
#include "tests/audio/mpeg_stream.h"

namespace qelvano::audio {
namespace {

using test::Assembler;
using test::Bytes;
using test::Concat;
using test::MpegStream;
using test::ReadMpegStream;
using test::ReferenceDecode;

struct StreamFile {
    const char *name;
    int32_t rate;
    size_t framePcm; // PCM bytes of one frame
};
const StreamFile kStreams[] = {
    {"mp2_16k.mp2", 16000, 2304}, // MPEG-2 layer II, mono
    {"mp2_24k.mp2", 24000, 4608}, // MPEG-2 layer II, stereo
    {"mp2_32k.mp2", 32000, 4608}, // MPEG-1 layer II, stereo
    {"mp3_16k.mp3", 16000, 1152}, // MPEG-2 layer III, mono
    {"mp3_24k.mp3", 24000, 2304}, // MPEG-2 layer III, stereo, variable bitrate
    {"mp3_32k.mp3", 32000, 4608}, // MPEG-1 layer III, stereo
};

void PrintTo(const StreamFile &f, std::ostream *os) { *os << f.name; }

class MpegAudioStream : public testing::TestWithParam<StreamFile> {};

// Pieces of 1 byte to several frames, as a stream player cuts payloads.
TEST_P(MpegAudioStream, MatchesLibmpg123InRandomPieces)
{
    const StreamFile &f = GetParam();
    const MpegStream s = ReadMpegStream(f.name);
    ASSERT_GT(s.frames.size(), 20u);
    const Bytes reference = ReferenceDecode(s.bytes, f.rate);
    ASSERT_EQ(reference.size(), s.frames.size() * f.framePcm);
    ASSERT_TRUE(reference == ReferenceDecode(s.bytes, f.rate, true));

    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Assembler a(f.rate);
        ASSERT_TRUE(a.Created());
        Bytes pcm;
        for (size_t pos = 0; pos < s.bytes.size();) {
            // Mostly small pieces, now and then several frames at once.
            const size_t most = rng() % 4 ? 300 : 4000;
            const size_t n = std::min(s.bytes.size() - pos, size_t(1 + rng() % most));
            const Bytes out = a.Feed({s.bytes.data() + pos, n});
            pcm.insert(pcm.end(), out.begin(), out.end());
            pos += n;
        }
        ASSERT_EQ(pcm.size(), reference.size());
        EXPECT_TRUE(pcm == reference) << "PCM differs from libmpg123's";
        EXPECT_EQ(a.Held(), 0);
    }
}

TEST_P(MpegAudioStream, WholeFramesOneCallEach)
{
    const StreamFile &f = GetParam();
    const MpegStream s = ReadMpegStream(f.name);
    Assembler a(f.rate);
    // One frame alone is decoded in the same call.
    EXPECT_EQ(a.Feed(s.frames[0]), ReferenceDecode(s.frames[0], f.rate));
    // Two back to back: both in one call.
    Assembler b(f.rate);
    const Bytes two = Concat({s.frames[0], s.frames[1]});
    const Bytes out = b.Feed(two);
    EXPECT_EQ(out.size(), 2 * f.framePcm);
    EXPECT_EQ(out, ReferenceDecode(two, f.rate));
    // The first half of a frame gives nothing; the second half gives the frame.
    Assembler c(f.rate);
    const std::span<const uint8_t> frame = s.frames[0];
    const size_t half = frame.size() / 2;
    EXPECT_TRUE(c.Feed(frame.first(half)).empty());
    EXPECT_EQ(c.Held(), int32_t(half));
    EXPECT_EQ(c.Feed(frame.subspan(half)), ReferenceDecode(frame, f.rate));
    EXPECT_EQ(c.Held(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, MpegAudioStream, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamFile> &param) {
                             std::string n = param.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST(MpegAudioDecoder, CreateTakesOnlyTheThreeRates)
{
    for (int32_t rate : {44100, 8000, 48000, 22050, 0, -16000}) {
        MpegAudioContext ctx;
        EXPECT_EQ(MpegAudioCodec(&ctx, MpegAudioOperation::Create, rate), -1) << rate;
        EXPECT_EQ(ctx.decoder, nullptr);
    }
    for (int32_t rate : {16000, 24000, 32000}) {
        MpegAudioContext ctx;
        EXPECT_EQ(MpegAudioCodec(&ctx, MpegAudioOperation::Create, rate), 0) << rate;
        ASSERT_NE(ctx.decoder, nullptr);
        EXPECT_EQ(ctx.decoder->sampleRate, rate);
        EXPECT_EQ(ctx.decoder->held, 0);
        // A create with a bad rate leaves no decoder (the old one is freed).
        EXPECT_EQ(MpegAudioCodec(&ctx, MpegAudioOperation::Create, 11025), -1);
        EXPECT_EQ(ctx.decoder, nullptr);
    }
}

TEST(MpegAudioDecoder, OperationsWithoutDecoderOrContext)
{
    MpegAudioContext ctx;
    const uint8_t payload[4] = {0xFF, 0xF3, 0x84, 0xC4};
    ctx.input = payload;
    ctx.inputLength = 4;
    ctx.outputLength = 100;
    EXPECT_EQ(MpegAudioCodec(&ctx, MpegAudioOperation::Decode, 0), 0);
    EXPECT_EQ(ctx.outputLength, 0); // there is nothing to decode with
    EXPECT_EQ(MpegAudioCodec(&ctx, MpegAudioOperation::Destroy, 0), 0);
    EXPECT_EQ(MpegAudioCodec(&ctx, static_cast<MpegAudioOperation>(5), 0), -1);
    EXPECT_EQ(MpegAudioCodec(&ctx, static_cast<MpegAudioOperation>(-1), 0), -1);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::Create, 16000), -1);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::Decode, 0), 0);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::Destroy, 0), 0);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::GlobalStart, 0), 0);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::GlobalStart, 0), 0);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::GlobalEnd, 0), 0);
    EXPECT_EQ(MpegAudioCodec(nullptr, MpegAudioOperation::GlobalEnd, 0), 0);
}

// Frames at another rate are never decoded: whole streams at the other rates give
// nothing, and such frames between a decoder's own are skipped. (Their bodies are
// blanked here: sync patterns inside foreign frame data may claim a length past the
// data received, and the frame after them waits and can be lost, as the scan's rules
// have it.)
TEST(MpegAudioDecoder, SkipsFramesAtOtherRates)
{
    for (const StreamFile &decoder : kStreams) {
        for (const StreamFile &other : kStreams) {
            if (other.rate == decoder.rate)
                continue;
            const MpegStream s = ReadMpegStream(other.name);
            Assembler a(decoder.rate);
            for (size_t pos = 0; pos < s.bytes.size(); pos += 700) {
                const size_t n = std::min<size_t>(700, s.bytes.size() - pos);
                EXPECT_TRUE(a.Feed({s.bytes.data() + pos, n}).empty()) << other.name;
            }
        }
    }

    const MpegStream own = ReadMpegStream("mp3_16k.mp3");
    std::vector<Bytes> foreign;
    for (const char *name : {"mp2_24k.mp2", "mp3_32k.mp3", "mp3_24k.mp3"}) {
        const MpegStream s = ReadMpegStream(name);
        Bytes frame(s.frames[3].begin(), s.frames[3].end());
        std::fill(frame.begin() + 4, frame.end(), 0);
        foreign.push_back(frame);
    }
    Assembler a(16000);
    Bytes pcm;
    Bytes ownOnly;
    for (size_t i = 0; i < 12; ++i) {
        for (std::span<const uint8_t> payload : {std::span<const uint8_t>(own.frames[i]),
                                                 std::span<const uint8_t>(foreign[i % 3])}) {
            const Bytes out = a.Feed(payload);
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
        ownOnly.insert(ownOnly.end(), own.frames[i].begin(), own.frames[i].end());
    }
    EXPECT_EQ(pcm.size(), 12 * 1152u);
    EXPECT_TRUE(pcm == ReferenceDecode(ownOnly, 16000));
}

// Layer I frames (which no encoder here makes) are skipped in both versions.
TEST(MpegAudioDecoder, SkipsLayerI)
{
    const MpegStream s = ReadMpegStream("mp2_32k.mp2");
    // MPEG-1 layer I 32 kHz 128 kbit/s without and with CRC, MPEG-2 layer I 16 kHz: a
    // header and a body of 4 x 12 x b / r bytes.
    Bytes layerI1(192, 0x11), layerI1Crc(192, 0x11), layerI2(96, 0x11);
    const uint8_t h1[4] = {0xFF, 0xFF, 0x48, 0x00}, h1c[4] = {0xFF, 0xFE, 0x48, 0x00},
                  h2[4] = {0xFF, 0xF7, 0x88, 0x00};
    std::copy(h1, h1 + 4, layerI1.begin());
    std::copy(h1c, h1c + 4, layerI1Crc.begin());
    std::copy(h2, h2 + 4, layerI2.begin());

    Assembler a(32000);
    Bytes pcm;
    for (std::span<const uint8_t> p : {std::span<const uint8_t>(s.frames[0]),
                                       std::span<const uint8_t>(layerI1), s.frames[1],
                                       std::span<const uint8_t>(layerI1Crc), s.frames[2]}) {
        const Bytes out = a.Feed(p);
        pcm.insert(pcm.end(), out.begin(), out.end());
    }
    EXPECT_EQ(pcm, ReferenceDecode(Concat({s.frames[0], s.frames[1], s.frames[2]}), 32000));

    Assembler b(16000);
    EXPECT_TRUE(b.Feed(layerI2).empty());
}

// Held plus new above 32768 bytes: everything held is dropped, nothing is produced, and
// assembly starts afresh. Exactly 32768 is still taken.
TEST(MpegAudioDecoder, OverflowDropsHeldBytes)
{
    const MpegStream s = ReadMpegStream("mp2_32k.mp2"); // 864-byte frames
    const std::span<const uint8_t> first = s.frames[0];
    const size_t half = first.size() / 2;

    Assembler a(32000);
    EXPECT_TRUE(a.Feed(first.first(half)).empty());
    Bytes big;
    for (size_t i = 1; big.size() < size_t(kAssemblyBufferSize) - half + 1; ++i)
        big.insert(big.end(), s.frames[i].begin(), s.frames[i].end());
    big.resize(size_t(kAssemblyBufferSize) - half + 1); // one byte too many
    EXPECT_TRUE(a.Feed(big).empty());
    EXPECT_EQ(a.Held(), 0);
    // The rest of the first frame no longer completes it: its start was dropped.
    EXPECT_TRUE(a.Feed(first.subspan(half)).empty());
    // A fresh frame decodes.
    EXPECT_EQ(a.Feed(s.frames[1]).size(), 4608u);

    Assembler b(32000);
    Bytes exact;
    size_t frames = 0;
    for (; exact.size() + s.frames[frames].size() <= size_t(kAssemblyBufferSize); ++frames)
        exact.insert(exact.end(), s.frames[frames].begin(), s.frames[frames].end());
    exact.resize(size_t(kAssemblyBufferSize), 0); // whole frames, then zeros up to 32768
    EXPECT_EQ(b.Feed(exact).size(), frames * 4608 - 4608)
        << "all but the last frame (followed by zeros, not a header) are decoded";
}

// Below 4608 bytes of room no frame goes to the library, yet frames are consumed; with
// 4608 the first frame that produces fills the room and the rest go without output.
TEST(MpegAudioDecoder, RoomRule)
{
    const MpegStream mp3 = ReadMpegStream("mp3_16k.mp3"); // 1152 PCM bytes per frame
    const Bytes three = Concat({mp3.frames[0], mp3.frames[1], mp3.frames[2]});
    for (int32_t room : {0, -1, 4607}) {
        Assembler a(16000);
        EXPECT_TRUE(a.Feed(three, room).empty()) << room;
        EXPECT_EQ(a.Held(), 0) << "frames consumed";
        EXPECT_TRUE(a.GuardIntact());
    }
    Assembler a(16000);
    EXPECT_EQ(a.Feed(three, 4608), ReferenceDecode(mp3.frames[0], 16000));
    EXPECT_EQ(a.Held(), 0);
    EXPECT_TRUE(a.GuardIntact());
    // 1152 produced left 3456 < 4608: frames 1 and 2 went unheard. With room for two
    // frames' worth, two stereo 4608-byte frames of three are decoded.
    const MpegStream mp2 = ReadMpegStream("mp2_32k.mp2");
    Assembler b(32000);
    const Bytes out = b.Feed(Concat({mp2.frames[0], mp2.frames[1], mp2.frames[2]}), 2 * 4608);
    EXPECT_EQ(out, ReferenceDecode(Concat({mp2.frames[0], mp2.frames[1]}), 32000));
    EXPECT_TRUE(b.GuardIntact());
}

// Sync patterns that do not start a frame: a damaged frame whose body holds a valid
// header at the configured rate, the length of which lands on no header.
TEST(MpegAudioDecoder, SkipsFalseSyncs)
{
    const MpegStream s = ReadMpegStream("mp3_16k.mp3"); // 144-byte frames
    Bytes damaged(s.frames[0].begin(), s.frames[0].end());
    std::fill(damaged.begin(), damaged.begin() + 4, 0); // its own header is gone
    // MPEG-2 layer III 16 kHz 8 kbit/s: claims 36 bytes, ending inside the damaged frame.
    const uint8_t fake[4] = {0xFF, 0xF3, 0x18, 0xC4};
    ASSERT_TRUE(MpegAudioHeaderValid(ReadMpegAudioHeader(fake), 16000));
    ASSERT_EQ(MpegAudioFrameLength(ReadMpegAudioHeader(fake)), 36);
    std::copy(fake, fake + 4, damaged.begin() + 40);
    ASSERT_FALSE(MpegAudioHeaderValid(ReadMpegAudioHeader(damaged.data() + 76), 16000));

    Assembler a(16000);
    const Bytes out = a.Feed(Concat({damaged, s.frames[1], s.frames[2]}));
    EXPECT_EQ(out, ReferenceDecode(Concat({s.frames[1], s.frames[2]}), 16000));
}

// A frame that ends 1 to 3 bytes before the end of the data waits for the next payload:
// the header after it is judged only once all of it has arrived. Stale bytes of an
// earlier payload sit in the buffer just behind, spelling out that header.
TEST(MpegAudioDecoder, FrameEndingJustBeforeTheDataWaits)
{
    const MpegStream s = ReadMpegStream("mp2_24k.mp2");
    const Bytes two = Concat({s.frames[0], s.frames[1]});
    const Bytes reference = ReferenceDecode(Concat({s.frames[0], s.frames[1], s.frames[0],
                                                    s.frames[1]}),
                                            24000);
    for (size_t k : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << k << " bytes of the next header");
        Assembler a(24000);
        Bytes pcm = a.Feed(two); // leaves both frames' bytes in the buffer
        ASSERT_EQ(pcm.size(), 2 * 4608u);
        const size_t cut = s.frames[0].size() + k;
        EXPECT_TRUE(a.Feed({two.data(), cut}).empty());
        EXPECT_EQ(a.Held(), int32_t(cut));
        const Bytes out = a.Feed({two.data() + cut, two.size() - cut});
        pcm.insert(pcm.end(), out.begin(), out.end());
        EXPECT_EQ(pcm, reference);
    }
}

// Any bytes at all: random data, real streams with bytes overwritten, planted headers,
// payloads past the buffer's size, any room. Under the sanitizers this shows that
// nothing is read or written outside the buffers.
TEST(MpegAudioDecoder, AnyBytesStayInBounds)
{
    const MpegStream s = ReadMpegStream("mp3_32k.mp3");
    std::mt19937 rng(77);
    for (int32_t rate : {16000, 24000, 32000}) {
        Assembler a(rate);
        for (int call = 0; call < 400; ++call) {
            const size_t n = rng() % 16 ? rng() % 3000 : rng() % 40000;
            Bytes payload(n);
            for (size_t i = 0; i < n; ++i) {
                const size_t at = rng() % s.bytes.size();
                payload[i] = call % 3 ? s.bytes[(at + i) % s.bytes.size()] : uint8_t(rng());
            }
            for (size_t i = 0; i + 4 <= n; i += 1 + rng() % 200) { // plant headers
                payload[i] = 0xFF;
                payload[i + 1] = uint8_t(0xE0 | rng());
            }
            const int32_t room = int32_t(rng() % 5 ? rng() % 40000 : rng() % 5000) - 8;
            const Bytes out = a.Feed(payload, room);
            ASSERT_EQ(a.Result(), 0);
            ASSERT_TRUE(a.GuardIntact());
            ASSERT_LE(int64_t(out.size()), std::max(room, 0));
            ASSERT_GE(a.Held(), 0);
            ASSERT_LE(a.Held(), kMaxCarryOver);
        }
    }
}

// With the process-wide lock in place, decoders on several threads give what each gives
// alone.
TEST(MpegAudioDecoder, ConcurrentDecodesUnderTheGlobalLock)
{
    const MpegStream s = ReadMpegStream("mp3_24k.mp3");
    const Bytes reference = ReferenceDecode(s.bytes, 24000);
    MpegAudioGlobalStart();
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            Assembler a(24000);
            for (size_t pos = 0; pos < s.bytes.size(); pos += 500) {
                const Bytes out = a.Feed(
                    {s.bytes.data() + pos, std::min<size_t>(500, s.bytes.size() - pos)});
                results[t].insert(results[t].end(), out.begin(), out.end());
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    MpegAudioGlobalEnd();
    for (const Bytes &r : results)
        EXPECT_TRUE(r == reference);
}

} // namespace
} // namespace qelvano::audio
