// The resampler against the signal it samples: tones read back at the output's exact
// input positions, the PCM unchanged at factor 1, no frame lost or doubled across calls,
// factor changes and flushes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "audio/resampler.h"

namespace qelvano::audio {
namespace {

constexpr double kRate = 16000;

// A tone of `hz`, `frames` long, `channels` wide (the second channel at a third the
// amplitude and another phase).
std::vector<int16_t> Tone(double hz, size_t frames, int channels, double amplitude = 20000)
{
    std::vector<int16_t> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * size_t(channels) + size_t(c)] = int16_t(std::lround(
                amplitude / (1 + 2 * c) * std::sin(2 * M_PI * hz * double(i) / kRate + c)));
    return s;
}

// Feeds `in` in pieces of random sizes, changing the factor between pieces as `ppm`
// says, and records the input position of every output frame.
struct Resampled {
    std::vector<int16_t> out;
    std::vector<double> positions;
};

Resampled Feed(Resampler &r, const std::vector<int16_t> &in, const std::function<double(size_t)> &ppm, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    Resampled run;
    const size_t ch = size_t(r.Channels());
    const size_t frames = in.size() / ch;
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min(frames - at, size_t(1 + rng() % 1500));
        r.SetPpm(ppm(at));
        // The positions of what this call outputs: from Position() on, a step apart.
        const double from = r.Position();
        const double step = 1 / (1 + r.Ppm() * 1e-6);
        const size_t before = run.out.size() / ch;
        r.Process(in.data() + at * ch, n, run.out);
        for (size_t k = 0; k < run.out.size() / ch - before; ++k)
            run.positions.push_back(from + double(k) * step);
        at += n;
    }
    return run;
}

TEST(Resampler, FactorOneGivesTheInputUnchanged)
{
    std::mt19937 rng(5);
    for (const int channels : {1, 2}) {
        std::vector<int16_t> in(48000 * size_t(channels));
        for (int16_t &s : in)
            s = int16_t(rng());
        Resampler r(channels);
        const Resampled run = Feed(r, in, [](size_t) { return 0.0; });
        EXPECT_TRUE(r.Exact());
        EXPECT_EQ(r.Held(), 0u);
        EXPECT_EQ(run.out, in) << channels << " channels";
    }
}

// Tones up to 0.8 of the band, stretched and squeezed: every output frame is the tone
// at its input position, to well below the 16-bit rounding for most of the band.
TEST(Resampler, ToneReadAtTheOutputsPositions)
{
    const struct {
        double hz;
        double maxErrorDb; // the worst error against the tone's amplitude
    } tones[] = {{100, -80}, {1000, -80}, {3000, -75}, {5000, -65}, {6400, -45}};
    for (const auto &t : tones) {
        for (const double ppm : {2000.0, -2000.0, 5000.0, -5000.0}) {
            for (const int channels : {1, 2}) {
                const std::vector<int16_t> in = Tone(t.hz, 32000, channels);
                Resampler r(channels);
                const Resampled run = Feed(r, in, [&](size_t) { return ppm; });
                const size_t ch = size_t(channels);
                double worst = 0;
                // Past the start (the silence before the first frame in the kernel).
                for (size_t k = 64; k < run.positions.size(); ++k) {
                    const double p = run.positions[k];
                    const double expected = 20000 * std::sin(2 * M_PI * t.hz * p / kRate);
                    worst = std::max(worst, std::fabs(run.out[k * ch] - expected));
                }
                EXPECT_LT(20 * std::log10(worst / 20000), t.maxErrorDb)
                    << t.hz << " Hz at " << ppm << " ppm, " << channels << " channels";
                // Frames out for frames in, at the factor.
                const double expectedFrames = (32000 - Resampler::kLookahead) * (1 + ppm * 1e-6);
                EXPECT_NEAR(double(run.out.size() / ch), expectedFrames, 2);
            }
        }
    }
}

// A stretch that begins after sound played at factor 1 (copied through as it is) reads
// the frames before it, in pieces of every size: each output is still the tone at its
// position, right after the change as well.
TEST(Resampler, StretchAfterFactorOneReadsTheFramesBefore)
{
    for (const int channels : {1, 2}) {
        for (const uint32_t seed : {1u, 2u, 3u}) {
            const std::vector<int16_t> in = Tone(1000, 30000, channels);
            Resampler r(channels);
            const Resampled run = Feed(r, in, [](size_t at) { return at < 10000 ? 0.0 : 3000.0; }, seed);
            const size_t ch = size_t(channels);
            double worst = 0;
            for (size_t k = 64; k < run.positions.size(); ++k)
                worst = std::max(worst, std::fabs(run.out[k * ch] -
                                                  20000 * std::sin(2 * M_PI * 1000 * run.positions[k] / kRate)));
            EXPECT_LT(20 * std::log10(worst / 20000), -75) << channels << " channels, seed " << seed;
        }
    }
}

// Factor changes between calls (as the drift control makes them) and a flush keep the
// positions one step apart: nothing lost, nothing doubled.
TEST(Resampler, PositionsRunOnAcrossChangesAndFlush)
{
    const std::vector<int16_t> in = Tone(440, 40000, 1);
    Resampler r(1);
    const Resampled run = Feed(r, in, [](size_t at) { return at < 8000 ? 0.0 : 3000.0 * std::sin(double(at) / 5000); });
    ASSERT_GT(run.positions.size(), 1000u);
    for (size_t k = 1; k < run.positions.size(); ++k) {
        const double gap = run.positions[k] - run.positions[k - 1];
        ASSERT_GT(gap, 1 / 1.006);
        ASSERT_LT(gap, 1 / 0.994);
    }
    // Flush lets out the frames held, up to the last frame taken.
    const size_t held = r.Held();
    EXPECT_GT(held, 0u);
    std::vector<int16_t> tail;
    r.Flush(tail);
    EXPECT_NEAR(double(tail.size()), double(held) * (1 + r.Ppm() * 1e-6), 1.5);
    EXPECT_EQ(r.Held(), 0u);
    EXPECT_GE(r.Position(), 40000.0);
    EXPECT_LT(r.Position(), 40001.0);
}

} // namespace
} // namespace qelvano::audio
