// The G.722 decoder against spandsp's G.722 decoder at 48 kbit/s, on real G.722 from
// ffmpeg's encoder, and the operation interface's group and room arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
}

#include "audio/g722_decoder.h"
#include "tests/audio/content.h"

namespace qelvano::audio {
namespace {

struct Codeword {
    uint8_t low;  // 4-bit low-band code
    uint8_t high; // 2-bit high-band code
};

// 64 kbit/s codewords (6-bit low-band code, 2 high-band bits above it) cut to 48 kbit/s:
// the embedded coding keeps the 4 high bits of the low-band code.
std::vector<Codeword> From64k(const std::vector<uint8_t> &bytes)
{
    std::vector<Codeword> words;
    for (uint8_t b : bytes)
        words.push_back({uint8_t((b >> 2) & 15), uint8_t(b >> 6)});
    return words;
}

// The payload packing: four codewords in three bytes.
std::vector<uint8_t> Pack(const std::vector<Codeword> &words)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        const Codeword *w = &words[i];
        out.push_back(uint8_t(w[0].high | w[0].low << 2 | w[1].high << 6));
        out.push_back(uint8_t(w[1].low | w[2].high << 4 | (w[2].low & 3) << 6));
        out.push_back(uint8_t(w[2].low >> 2 | w[3].high << 2 | w[3].low << 4));
    }
    return out;
}

// spandsp at 48 kbit/s, one codeword per byte (low code in bits 0-3, high in bits 4-5).
std::vector<int16_t> SpandspDecode(const std::vector<Codeword> &words)
{
    std::vector<uint8_t> codes;
    for (const Codeword &w : words)
        codes.push_back(uint8_t(w.low | w.high << 4));
    g722_decode_state_t *s = g722_decode_init(nullptr, 48000, 0);
    std::vector<int16_t> pcm(codes.size() * 2);
    const int n = g722_decode(s, pcm.data(), codes.data(), int(codes.size()));
    g722_decode_free(s);
    pcm.resize(size_t(n));
    return pcm;
}

class G722 {
public:
    G722() { EXPECT_EQ(G722Codec(G722Operation::Create, &ctx_), 0); }
    ~G722() { G722Codec(G722Operation::Destroy, &ctx_); }

    // Decodes one payload; returns the samples written.
    std::vector<int16_t> Decode(const uint8_t *data, size_t size, int32_t room)
    {
        std::vector<int16_t> out(size_t(std::max(room, 0)) + 16, kSentinel);
        ctx_.input = data;
        ctx_.inputLength = int32_t(size);
        ctx_.output = out.data();
        ctx_.outputCount = room;
        EXPECT_EQ(G722Codec(G722Operation::Decode, &ctx_), 0);
        const size_t n = size_t(ctx_.outputCount);
        EXPECT_LE(n, out.size() - 16);
        for (size_t i = n; i < out.size(); ++i)
            EXPECT_EQ(out[i], kSentinel) << "written beyond the count at " << i;
        out.resize(n);
        return out;
    }
    std::vector<int16_t> Decode(const std::vector<uint8_t> &payload)
    {
        return Decode(payload.data(), payload.size(), int32_t(payload.size() / 3 * 8));
    }

    static constexpr int16_t kSentinel = 0x5A5A;

private:
    G722Context ctx_;
};

// Decodes the payload in pieces of random whole groups, as consecutive payloads.
std::vector<int16_t> DecodeInPieces(const std::vector<uint8_t> &payload, uint32_t seed)
{
    G722 dec;
    std::mt19937 rng(seed);
    std::vector<int16_t> pcm;
    for (size_t pos = 0; pos < payload.size();) {
        const size_t n = std::min(payload.size() - pos, 3 * size_t(1 + rng() % 200));
        const std::vector<int16_t> part = dec.Decode(payload.data() + pos, n, int32_t(n / 3 * 8));
        pcm.insert(pcm.end(), part.begin(), part.end());
        pos += n;
    }
    return pcm;
}

// spandsp scales its output to 16 bits (shift by 11) but stores it without saturation: where
// the filter's sum passes 16 bits its sample wraps round, and ours sits at a limit. Every
// sample inside the limits is exactly spandsp's halved. Returns the number of samples at
// a limit where spandsp's differs.
size_t ExpectMatchesSpandsp(const std::vector<Codeword> &words)
{
    const std::vector<int16_t> reference = SpandspDecode(words);
    const std::vector<int16_t> ours = DecodeInPieces(Pack(words), 7);
    EXPECT_EQ(ours.size(), words.size() / 4 * 8);
    if (ours.size() != reference.size()) {
        ADD_FAILURE() << ours.size() << " samples, spandsp " << reference.size();
        return 0;
    }
    size_t mismatches = 0;
    size_t wrapped = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_GE(ours[i], -16384);
        EXPECT_LE(ours[i], 16383);
        if (ours[i] == reference[i] >> 1)
            continue;
        if (ours[i] == 16383 || ours[i] == -16384) {
            ++wrapped;
            continue;
        }
        if (mismatches++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << ours[i] << " vs spandsp " << reference[i];
    }
    EXPECT_EQ(mismatches, 0u);
    return wrapped;
}

TEST(G722Decoder, MatchesSpandspOnFfmpegContent)
{
    for (const char *name : {"chirp.g722", "noise.g722"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = test::ReadContent(name);
        ASSERT_EQ(bytes.size(), 16000u) << "two seconds of 64 kbit/s G.722";
        const std::vector<Codeword> words = From64k(bytes);
        EXPECT_EQ(ExpectMatchesSpandsp(words), 0u) << "exact agreement expected";
        const std::vector<int16_t> pcm = DecodeInPieces(Pack(words), 1);
        EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 4000);
        EXPECT_LT(*std::min_element(pcm.begin(), pcm.end()), -4000);
    }
    // Near full scale the output reaches its limits, where spandsp's wraps.
    const std::vector<Codeword> loud = From64k(test::ReadContent("loud.g722"));
    ASSERT_EQ(loud.size(), 16000u);
    EXPECT_GT(ExpectMatchesSpandsp(loud), 0u);
}

// Codewords no encoder makes. (Random codewords do not drive the zero section's partial
// sums past 16 bits, where spandsp, saturating only the total, parts from the standard;
// that case has a test of its own below.)
TEST(G722Decoder, MatchesSpandspOnRandomCodewords)
{
    std::mt19937 rng(12345);
    std::vector<Codeword> words;
    for (int i = 0; i < 40000; ++i)
        words.push_back({uint8_t(rng() & 15), uint8_t(rng() & 3)});
    EXPECT_GT(ExpectMatchesSpandsp(words), 0u) << "the limits were not reached";
}

// The zero section adds its six products oldest first and saturates each addition to 16
// bits, as the standard's arithmetic does; payloads that hold the largest steps get there.
// Saturating only the total, as spandsp does, gives other values.
TEST(G722Decoder, ZeroSectionSaturatesEachAddition)
{
    struct Case {
        std::array<int32_t, 6> terms; // terms[5], the oldest, is added first
        int32_t sum;
    } cases[] = {
        {{0, 0, 0, -20000, 20000, 20000}, 12767},   // 40000 stops at 32767 first
        {{0, 0, 0, 20000, -20000, -20000}, -12768}, // and -40000 at -32768
        {{-20000, 10000, 10000, 10000, 10000, 10000}, 12767},
        {{20000, 20000, -20000, -20000, 0, 0}, 7232},
        {{10000, 10000, 10000, 10000, 10000, 10000}, 32767},
        {{-10000, -10000, -10000, -10000, -10000, -10000}, -32768},
        {{-30000, 30000, -30000, 30000, -30000, 30000}, 0}, // never outside 16 bits
        {{1, -2, 3, -4, 5, -6}, -3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(g722::SaturatingSum(c.terms), c.sum)
            << c.terms[5] << " " << c.terms[4] << " " << c.terms[3] << " ...";
}

TEST(G722Decoder, GroupAndRoomArithmetic)
{
    struct Case {
        size_t inputLength;
        int32_t room;
        int32_t samples;
    } cases[] = {
        {7, 100, 16},       // the seventh byte is ignored
        {6000, 16000, 16000}, // one second at 48 kbit/s
        {6000, 16007, 16000},
        {9, 20, 16},        // room for two groups only
        {300, 8, 8},
        {300, 7, 0},
        {2, 100, 0},        // less than a group
        {0, 100, 0},
        {3, 0, 0},
        {3, -8, 0},
    };
    const std::vector<uint8_t> payload(6000, 0xA7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputLength << " bytes, room " << c.room);
        G722 dec;
        EXPECT_EQ(dec.Decode(payload.data(), c.inputLength, c.room).size(), size_t(c.samples));
    }
}

TEST(G722Decoder, StateCarriesOverAndFreshStatesAgree)
{
    const std::vector<uint8_t> payload = Pack(From64k(test::ReadContent("chirp.g722")));
    const std::vector<uint8_t> part(payload.begin(), payload.begin() + 600);

    G722 first, second;
    const std::vector<int16_t> a = first.Decode(part);
    EXPECT_EQ(second.Decode(part), a);
    EXPECT_NE(first.Decode(part), a); // the same payload again continues the signal

    // Consecutive payloads form one continuous signal: split decoding equals whole.
    G722 whole;
    const std::vector<int16_t> all = whole.Decode(payload);
    EXPECT_EQ(DecodeInPieces(payload, 99), all);
}

TEST(G722Decoder, OutputStaysInLimitsForAnyPayload)
{
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<uint8_t> payload(3000);
        const uint8_t fixed = uint8_t(rng());
        for (uint8_t &b : payload)
            b = trial % 2 ? uint8_t(rng()) : fixed;
        G722 dec;
        for (int16_t s : dec.Decode(payload)) {
            ASSERT_GE(s, -16384);
            ASSERT_LE(s, 16383);
        }
    }
}

#if defined(__SSE2__)
// Both bands' state, field by field.
void ExpectSameState(const G722DecoderState &a, const G722DecoderState &b, const char *what)
{
    for (int lane = 0; lane < 2; ++lane) {
        const g722::Band &x = lane ? a.high : a.low, &y = lane ? b.high : b.low;
        EXPECT_EQ(x.nb, y.nb) << what << " band " << lane;
        EXPECT_EQ(x.det, y.det) << what << " band " << lane;
        EXPECT_EQ(x.s, y.s) << what << " band " << lane;
        EXPECT_EQ(x.sz, y.sz) << what << " band " << lane;
        EXPECT_EQ(x.r1, y.r1) << what << " band " << lane;
        EXPECT_EQ(x.a, y.a) << what << " band " << lane;
        EXPECT_EQ(x.p, y.p) << what << " band " << lane;
        EXPECT_EQ(x.b, y.b) << what << " band " << lane;
        EXPECT_EQ(x.d, y.d) << what << " band " << lane;
    }
    EXPECT_EQ(a.difference, b.difference) << what;
    EXPECT_EQ(a.sum, b.sum) << what;
}

// The vector form against the plain one, call by call, on ffmpeg's content, random
// bytes, and payloads of one byte repeated or two alternating (these drive the steps
// and coefficients to their limits, and the zero section's partial sums past 16 bits).
TEST(G722Decoder, VectorFormEqualsThePlainFormSampleForSampleAndState)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> payloads;
    for (const char *name : {"chirp.g722", "noise.g722", "loud.g722"})
        payloads.push_back({name, Pack(From64k(test::ReadContent(name)))});
    std::mt19937 rng(77);
    std::vector<uint8_t> random(6000);
    for (uint8_t &b : random)
        b = uint8_t(rng());
    payloads.push_back({"random", random});
    for (int first = 0; first < 256; ++first) {
        const int second = first % 3 ? int(rng() & 255) : first;
        std::vector<uint8_t> p(1500);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i % 6 < 3 ? first : second);
        payloads.push_back({"bytes " + std::to_string(first) + "/" + std::to_string(second), p});
    }
    for (const auto &[name, payload] : payloads) {
        SCOPED_TRACE(name);
        G722DecoderState plain, vector;
        std::vector<int16_t> a(payload.size() / 3 * 8), b(a.size());
        // In calls of varying length, so that the state carries over between them.
        for (size_t at = 0, call = 1; at + 3 <= payload.size(); at += 3 * call, call = call % 7 + 1) {
            const int32_t groups = int32_t(std::min(call, (payload.size() - at) / 3));
            G722DecodeGroupsPlain(plain, payload.data() + at, groups, a.data() + at / 3 * 8);
            G722DecodeGroupsVector(vector, payload.data() + at, groups, b.data() + at / 3 * 8);
        }
        ASSERT_EQ(a, b);
        ExpectSameState(plain, vector, name.c_str());
    }
}
#endif

TEST(G722Decoder, Operations)
{
    G722Context ctx;
    EXPECT_EQ(G722Codec(static_cast<G722Operation>(3), &ctx), -3);
    EXPECT_EQ(G722Codec(static_cast<G722Operation>(-1), &ctx), -3);
    EXPECT_EQ(ctx.state, nullptr);
    EXPECT_EQ(G722Codec(G722Operation::Create, nullptr), -1);

    // Decode without a state writes nothing.
    const uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    int16_t out[16] = {};
    ctx.input = payload;
    ctx.inputLength = 6;
    ctx.output = out;
    ctx.outputCount = 16;
    EXPECT_EQ(G722Codec(G722Operation::Decode, &ctx), 0);
    EXPECT_EQ(ctx.outputCount, 0);

    EXPECT_EQ(G722Codec(G722Operation::Create, &ctx), 0);
    ASSERT_NE(ctx.state, nullptr);
    ctx.outputCount = 16;
    EXPECT_EQ(G722Codec(G722Operation::Decode, &ctx), 0);
    EXPECT_EQ(ctx.outputCount, 16);
    EXPECT_EQ(G722Codec(G722Operation::Destroy, &ctx), 0);
    EXPECT_EQ(ctx.state, nullptr);
    EXPECT_EQ(G722Codec(G722Operation::Destroy, &ctx), 0);
}

} // namespace
} // namespace qelvano::audio
