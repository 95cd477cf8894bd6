#include "audio/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qelvano::audio {

namespace {

constexpr int kPhases = 256;
constexpr int kPhaseShift = 24; // the top 8 bits of the 32-bit fraction choose the phase
constexpr float kBlendScale = 1.0f / float(1 << kPhaseShift);
constexpr double kKaiserBeta = 8.0; // side lobes near -80 dB

using Row = std::array<float, Resampler::kTaps>;

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 50 && term > sum * 1e-17; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The kernel at phase p of kPhases: tap j weighs input frame (whole position - 15 + j)
// for an output at fraction p / kPhases past the whole position. Rows 0 and kPhases are
// unit impulses (on tap 15 and tap 16); the others are normalised to a gain of 1.
std::array<Row, kPhases + 1> MakeKernel()
{
    std::array<Row, kPhases + 1> rows{};
    const double half = Resampler::kTaps / 2.0;
    const double norm = BesselI0(kKaiserBeta);
    for (int p = 0; p <= kPhases; ++p) {
        if (p == 0 || p == kPhases) {
            rows[size_t(p)][p == 0 ? 15 : 16] = 1;
            continue;
        }
        std::array<double, Resampler::kTaps> h{};
        double sum = 0;
        for (int j = 0; j < Resampler::kTaps; ++j) {
            const double t = double(j - 15) - double(p) / kPhases;
            const double x = M_PI * t;
            const double r = t / half;
            const double window = r * r < 1 ? BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / norm : 0;
            h[size_t(j)] = (std::sin(x) / x) * window;
            sum += h[size_t(j)];
        }
        for (int j = 0; j < Resampler::kTaps; ++j)
            rows[size_t(p)][size_t(j)] = float(h[size_t(j)] / sum);
    }
    return rows;
}

const std::array<Row, kPhases + 1> &Kernel()
{
    static const std::array<Row, kPhases + 1> kernel = MakeKernel();
    return kernel;
}

int16_t ToSample(float v)
{
    const long r = std::lrint(v);
    return int16_t(std::clamp<long>(r, INT16_MIN, INT16_MAX));
}

} // namespace

Resampler::Resampler(int channels) : channels_(std::clamp(channels, 1, 2))
{
    Kernel();
    Reset();
}

void Resampler::SetPpm(double ppm)
{
    ppm_ = std::clamp(ppm, -kMaxPpm, kMaxPpm);
    step_ = ppm_ == 0 ? kOne : uint64_t(std::llround(double(kOne) / (1 + ppm_ * 1e-6)));
}

void Resampler::Reset(uint64_t position)
{
    // Silence before the first frame, for the kernel's left half.
    history_.assign(size_t(kLookahead - 1) * size_t(channels_), 0.0f);
    base_ = position - uint64_t(kLookahead - 1);
    start_ = position;
    index_ = kLookahead - 1;
    fraction_ = 0;
    taken_ = 0;
}

double Resampler::Position() const
{
    return double(base_ + index_) + double(fraction_) / double(kOne);
}

size_t Resampler::Held() const
{
    const uint64_t end = start_ + taken_;
    const uint64_t at = base_ + index_ + (fraction_ ? 1 : 0);
    return end > at ? size_t(end - at) : 0;
}

void Resampler::Process(const int16_t *in, size_t frames, std::vector<int16_t> &out)
{
    const size_t samples = frames * size_t(channels_);
    if (Exact() && index_ * size_t(channels_) == history_.size()) {
        Copy(in, frames, out);
        return;
    }
    const size_t old = history_.size();
    history_.resize(old + samples);
    std::transform(in, in + samples, history_.begin() + ptrdiff_t(old), [](int16_t s) { return float(s); });
    taken_ += frames;
    Run(out, history_.size() / size_t(channels_));
}

void Resampler::Copy(const int16_t *in, size_t frames, std::vector<int16_t> &out)
{
    // What Run would give: the input as it is, and the history holding the kernel's left
    // half (the last frames taken, or all of them with the ones before).
    const size_t channels = size_t(channels_);
    const size_t keep = size_t(kLookahead - 1);
    out.insert(out.end(), in, in + frames * channels);
    taken_ += frames;
    const size_t total = index_ + frames;
    const size_t drop = total > keep ? total - keep : 0;
    const auto toFloat = [](int16_t s) { return float(s); };
    if (frames >= keep) {
        history_.resize(keep * channels);
        std::transform(in + (frames - keep) * channels, in + frames * channels, history_.begin(), toFloat);
    } else {
        history_.erase(history_.begin(), history_.begin() + ptrdiff_t(drop * channels));
        const size_t old = history_.size();
        history_.resize(old + frames * channels);
        std::transform(in, in + frames * channels, history_.begin() + ptrdiff_t(old), toFloat);
    }
    base_ += drop;
    index_ = total - drop;
}

void Resampler::Flush(std::vector<int16_t> &out)
{
    const size_t frames = history_.size() / size_t(channels_);
    history_.resize(history_.size() + size_t(kLookahead) * size_t(channels_), 0.0f);
    // Only outputs up to the last frame taken: none of the silence itself.
    const uint64_t end = start_ + taken_;
    while (base_ + index_ < end)
        Emit(out);
    history_.resize(frames * size_t(channels_));
    Run(out, frames); // drops the history no longer needed
}

void Resampler::Run(std::vector<int16_t> &out, size_t available)
{
    // Copying needs no look-ahead: nothing is held while the output is exact.
    while (Exact() ? index_ < available : index_ + size_t(kLookahead) < available)
        Emit(out);
    // Keep the kernel's left half before the next output.
    const size_t keep = size_t(kLookahead - 1);
    if (index_ > keep) {
        const size_t drop = std::min(index_ - keep, history_.size() / size_t(channels_));
        history_.erase(history_.begin(), history_.begin() + ptrdiff_t(drop * size_t(channels_)));
        base_ += drop;
        index_ -= drop;
    }
}

void Resampler::Emit(std::vector<int16_t> &out)
{
    if (Exact()) {
        const float *x = history_.data() + index_ * size_t(channels_);
        for (int c = 0; c < channels_; ++c)
            out.push_back(int16_t(x[c]));
        ++index_;
        return;
    }
    const std::array<Row, kPhases + 1> &kernel = Kernel();
    const uint32_t phase = fraction_ >> kPhaseShift;
    const float blend = float(fraction_ & ((1u << kPhaseShift) - 1)) * kBlendScale;
    const Row &a = kernel[phase];
    const Row &b = kernel[phase + 1];
    Row w;
    for (int j = 0; j < kTaps; ++j)
        w[size_t(j)] = a[size_t(j)] + blend * (b[size_t(j)] - a[size_t(j)]);
    const float *x = history_.data() + (index_ - size_t(kLookahead - 1)) * size_t(channels_);
    if (channels_ == 1) {
        float acc = 0;
        for (int j = 0; j < kTaps; ++j)
            acc += x[j] * w[size_t(j)];
        out.push_back(ToSample(acc));
    } else {
        float left = 0, right = 0;
        for (int j = 0; j < kTaps; ++j) {
            left += x[2 * j] * w[size_t(j)];
            right += x[2 * j + 1] * w[size_t(j)];
        }
        out.push_back(ToSample(left));
        out.push_back(ToSample(right));
    }
    const uint64_t next = uint64_t(fraction_) + step_;
    index_ += size_t(next >> 32);
    fraction_ = uint32_t(next);
}

} // namespace qelvano::audio
