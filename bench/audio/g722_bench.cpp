// G.722 decoding at 48 kbit/s: ours beside spandsp's on the same codewords, each in its
// packed form (ours: four codewords in three bytes; spandsp: G722_PACKED, its 6-bit codes
// one after the other), the two in turn in one process: `audio_g722_bench [ROUNDS]`.
// The codewords come from spandsp's 64 kbit/s encoder on a chirp with noise, cut to
// 48 kbit/s. Before timing, the outputs are checked: every sample of ours is spandsp's
// halved (its output is at 16-bit scale, ours at the standard's 14 bits), but where
// spandsp's sum wrapped round and ours sits at a limit. Pin it (taskset -c N).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
}

#include "audio/g722_decoder.h"
#include "bench/support/paired.h"

namespace {

using namespace qelvano::audio;

constexpr int kSamples = 16000 * 4; // four seconds a pass
// One codeword covers two samples, so 16000 samples give 8000 codewords. The count has to be a
// multiple of four for the packing below: 2000 groups of four become 6000 bytes, which is 48 kbit
// for the second.
constexpr int kCodewords = kSamples / 2;

struct Content {
    std::vector<uint8_t> ours;    // four codewords in three bytes
    std::vector<uint8_t> spandsp; // 6-bit codes, low code | high code << 4, least significant bit first
};

Content MakeContent()
{
    std::vector<int16_t> pcm(kSamples);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (int i = 0; i < kSamples; ++i) {
        const double t = (i % 16000) / 16000.0;
        pcm[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * (50 * t + 3900 * t * t)) + noise(rng));
    }
    g722_encode_state_t *enc = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> codes(kCodewords);
    g722_encode(enc, codes.data(), pcm.data(), kSamples);
    g722_encode_free(enc);

    // A 64 kbit/s codeword is six low-band bits and two high-band bits; 48 kbit/s keeps
    // the low band's top four.
    Content c;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < codes.size(); i += 4) {
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t low = (codes[i + size_t(k)] >> 2) & 15, high = codes[i + size_t(k)] >> 6;
            group |= (high | low << 2) << (6 * k); // ours: H in a code's low two bits
            bits |= (low | high << 4) << count;    // spandsp: L in its low four
            for (count += 6; count >= 8; count -= 8, bits >>= 8)
                c.spandsp.push_back(uint8_t(bits));
        }
        for (int b = 0; b < 3; ++b)
            c.ours.push_back(uint8_t(group >> (8 * b)));
    }
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const Content c = MakeContent();
    std::vector<int16_t> ours(kSamples), theirs(kSamples);

    G722Context ctx;
    auto runOurs = [&] {
        G722Codec(G722Operation::Create, &ctx);
        ctx.input = c.ours.data();
        ctx.inputLength = int32_t(c.ours.size());
        ctx.output = ours.data();
        ctx.outputCount = kSamples;
        G722Codec(G722Operation::Decode, &ctx);
    };
    int theirCount = 0;
    auto runSpandsp = [&] {
        g722_decode_state_t *dec = g722_decode_init(nullptr, 48000, G722_PACKED);
        theirCount = g722_decode(dec, theirs.data(), c.spandsp.data(), int(c.spandsp.size()));
        g722_decode_free(dec);
    };

    runOurs();
    runSpandsp();
    // spandsp's packed decoding leaves the last codeword in its bit buffer.
    size_t limits = 0, differ = 0;
    for (int i = 0; i < theirCount; ++i) {
        if (ours[size_t(i)] == theirs[size_t(i)] >> 1)
            continue;
        if (ours[size_t(i)] == 16383 || ours[size_t(i)] == -16384)
            ++limits;
        else
            ++differ;
    }
    if (ctx.outputCount != kSamples || theirCount != kSamples - 2 || differ) {
        std::fprintf(stderr, "outputs differ: %d and %d samples, %zu differ\n", ctx.outputCount,
                     theirCount, differ);
        return 1;
    }
    G722Codec(G722Operation::Destroy, &ctx);

    const std::vector<qelvano::bench::Side> sides = {{"spandsp (packed)", runSpandsp}, {"ours", runOurs}};
    const auto seconds = qelvano::bench::Alternate(sides, rounds);
    char title[200];
    std::snprintf(title, sizeof title,
                  "G.722 48 kbit/s decode, ns per sample (%d samples equal to spandsp's halved, %zu at a limit where spandsp's wrapped)",
                  theirCount, limits);
    qelvano::bench::Report(title, sides, seconds, kSamples, 1e9, "ns");
    return 0;
}
