// Test signals for the voice codecs and the measures taken on them.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qelvano::voice::test {

inline constexpr int kRate = 8000;

// A speech-like signal: a chirp sweeping 200 to 3400 Hz and back, amplitude rising and
// falling like syllables, plus white noise. Deterministic for a seed.
inline std::vector<int16_t> ChirpNoise(int samples, double peak = 16000, uint32_t seed = 1)
{
    std::mt19937 noise(seed);
    std::vector<int16_t> out(samples);
    double phase = 0;
    for (int i = 0; i < samples; i++) {
        const double t = double(i) / kRate;
        const double sweep = 0.5 - 0.5 * std::cos(2 * M_PI * t / 2.0); // 0..1..0 every 2 s
        const double freq = 200 + 3200 * sweep;
        phase += 2 * M_PI * freq / kRate;
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * t);
        const double n = (double(noise()) / 4294967295.0 - 0.5) * 0.1;
        const double v = peak * (envelope * std::sin(phase) + n);
        out[i] = int16_t(std::lround(std::fmax(-32768, std::fmin(32767, v))));
    }
    return out;
}

inline std::vector<int16_t> Silence(int samples) { return std::vector<int16_t>(samples, 0); }

// Full-scale square wave, 400 Hz.
inline std::vector<int16_t> Square(int samples)
{
    std::vector<int16_t> out(samples);
    for (int i = 0; i < samples; i++)
        out[i] = (i / 10) % 2 ? int16_t(-32768) : int16_t(32767);
    return out;
}

// Signal-to-noise ratio in dB of decoded against the original.
inline double SnrDb(const std::vector<int16_t> &original, const std::vector<int16_t> &decoded)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < original.size() && i < decoded.size(); i++) {
        signal += double(original[i]) * original[i];
        const double e = double(original[i]) - decoded[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / (noise > 0 ? noise : 1e-9));
}

} // namespace qelvano::voice::test
