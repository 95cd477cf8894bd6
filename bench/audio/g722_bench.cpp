// G.722 decoding at 48 kbit/s: ours beside spandsp's, on the same codewords, in samples
// per second. The codewords come from spandsp's 64 kbit/s encoder on a chirp with noise,
// cut to 48 kbit/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
}

#include "audio/g722_decoder.h"

namespace {

using namespace qelvano::audio;

constexpr int kSamples = 16000; // one second per iteration
// One codeword covers two samples, so 16000 samples give 8000 codewords. The count has to be a
// multiple of four for the packing below: 2000 groups of four become 6000 bytes, which is 48 kbit
// for the second.
constexpr int kCodewords = kSamples / 2;

struct Content {
    std::vector<uint8_t> unpacked; // spandsp's 48 kbit/s input: low code | high code << 4
    std::vector<uint8_t> packed;   // ours: four codewords in three bytes
};

const Content &GetContent()
{
    // Built on the first call and shared by both benchmarks, before their timed loops start.
    static const Content content = [] {
        std::vector<int16_t> pcm(kSamples);
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 600.0);
        for (int i = 0; i < kSamples; ++i) {
            const double t = i / 16000.0;
            // The phase 50t + 3900t² makes the frequency 50 + 7800t Hz, a sweep from 50 to 7850 Hz
            // that stays under the 8000 Hz limit of 16 kHz sampling.
            pcm[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * (50 * t + 3900 * t * t)) + noise(rng));
        }
        g722_encode_state_t *enc = g722_encode_init(nullptr, 64000, 0);
        std::vector<uint8_t> codes(kCodewords);
        g722_encode(enc, codes.data(), pcm.data(), kSamples);
        g722_encode_free(enc);

        Content c;
        // Going to 48 kbit/s drops the two lowest bits of the six-bit low code. For 0xB7 the high
        // code is 2 and the low code 55, which becomes 13, so the byte stored is 0x2D.
        for (uint8_t b : codes)
            c.unpacked.push_back(uint8_t(((b >> 2) & 15) | (b >> 6) << 4));
        for (size_t i = 0; i < c.unpacked.size(); i += 4) {
            const uint8_t *w = &c.unpacked[i];
            auto low = [&](int k) { return w[k] & 15; };
            auto high = [&](int k) { return w[k] >> 4; };
            // Each codeword takes six bits, high code first, filled from the lowest bit up, so
            // codeword k starts at bit 6k. Four codewords of high 2 and low 13 give 0xB6, 0x6D,
            // 0xDB.
            c.packed.push_back(uint8_t(high(0) | low(0) << 2 | high(1) << 6));
            c.packed.push_back(uint8_t(low(1) | high(2) << 4 | (low(2) & 3) << 6));
            c.packed.push_back(uint8_t(low(2) >> 2 | high(3) << 2 | low(3) << 4));
        }
        return c;
    }();
    return content;
}

void BM_G722Decode(benchmark::State &state)
{
    const Content &c = GetContent();
    std::vector<int16_t> out(kSamples);
    G722Context ctx;
    G722Codec(G722Operation::Create, &ctx);
    for (auto _ : state) {
        ctx.input = c.packed.data();
        ctx.inputLength = int32_t(c.packed.size());
        ctx.output = out.data();
        ctx.outputCount = kSamples;
        G722Codec(G722Operation::Decode, &ctx);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    G722Codec(G722Operation::Destroy, &ctx);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_G722Decode);

void BM_SpandspG722Decode(benchmark::State &state)
{
    const Content &c = GetContent();
    std::vector<int16_t> out(kSamples);
    // One decoder serves all iterations, so its setup is not timed and its state carries over from
    // one pass to the next.
    g722_decode_state_t *dec = g722_decode_init(nullptr, 48000, 0);
    for (auto _ : state) {
        g722_decode(dec, out.data(), c.unpacked.data(), int(c.unpacked.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g722_decode_free(dec);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_SpandspG722Decode);

} // namespace

BENCHMARK_MAIN();
