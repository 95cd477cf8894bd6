// Where the sound a device played comes from in the decoded stream, found from the sound
// itself: each block of the output is matched against a reference decode (libmpg123's)
// by normalised cross-correlation near where the block before was found, to a fraction
// of a sample. Both are low-passed first (to an eighth of the band), so that a block
// resampled by a few thousand ppm, whose end is then a sample or so off its start, still
// matches its source closely. The content must be unique in every stretch (a chirp with
// noise), so that a match cannot be taken for another. A sample skipped or repeated
// shows as a step in the lag between output and reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qelvano::audio::test {

struct BlockMatch {
    size_t out = 0;       // the block's first output sample
    double ref = 0;       // where it is in the reference (fractional)
    double score = 0;     // normalised correlation, 1 for a perfect match
    bool silent = false;  // the block holds (near) silence: not matched
};

struct Alignment {
    std::vector<BlockMatch> blocks;
    size_t block = 0;

    // The reference position of output sample `out`, when it falls in a matched block.
    std::optional<double> RefAt(size_t out) const
    {
        const size_t k = out / block;
        if (k >= blocks.size() || blocks[k].silent)
            return std::nullopt;
        return blocks[k].ref + double(out - blocks[k].out);
    }

    // Steps in the lag (reference position minus output position) from one matched
    // block to the next larger than `samples` beyond what the resampling by at most
    // `maxPpm` explains: each is sound skipped (positive), repeated or silence put in
    // (negative). With `acrossSilence` false only steps between blocks that follow each
    // other count: sound skipped or repeated within sound that plays on, never where the
    // sound ran dry (an underrun) first.
    std::vector<double> Steps(double samples, double maxPpm, bool acrossSilence = true) const
    {
        std::vector<double> steps;
        const BlockMatch *last = nullptr;
        for (const BlockMatch &b : blocks) {
            if (b.silent) {
                if (!acrossSilence)
                    last = nullptr;
                continue;
            }
            if (last) {
                const double apart = double(b.out - last->out);
                const double step = (b.ref - last->ref) - apart;
                if (std::fabs(step) > samples + apart * maxPpm * 1e-6)
                    steps.push_back(step);
            }
            last = &b;
        }
        return steps;
    }
};

namespace detail {

// `in` low-passed to a sixteenth of its rate by a 63-tap Blackman-windowed sinc.
inline std::vector<float> LowPass(std::span<const int16_t> in)
{
    constexpr int kHalf = 31;
    constexpr double kCutoff = 1.0 / 16; // of the sample rate
    std::vector<double> h(2 * kHalf + 1);
    double sum = 0;
    for (int k = -kHalf; k <= kHalf; ++k) {
        const double x = 2 * M_PI * kCutoff * k;
        const double w = 0.42 + 0.5 * std::cos(M_PI * k / kHalf) + 0.08 * std::cos(2 * M_PI * k / kHalf);
        h[size_t(k + kHalf)] = (k == 0 ? 1 : std::sin(x) / x) * w;
        sum += h[size_t(k + kHalf)];
    }
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        double acc = 0;
        for (int k = -kHalf; k <= kHalf; ++k) {
            const int64_t j = int64_t(i) + k;
            if (j >= 0 && j < int64_t(in.size()))
                acc += h[size_t(k + kHalf)] * in[size_t(j)];
        }
        out[i] = float(acc / sum);
    }
    return out;
}

inline double Correlation(std::span<const float> a, std::span<const float> b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best position for `piece` in `ref` within [from, to], refined by a parabola.
inline BlockMatch BestMatch(std::span<const float> piece, std::span<const float> ref, int64_t from, int64_t to)
{
    BlockMatch best;
    best.score = -2;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, int64_t(ref.size()) - int64_t(piece.size()));
    std::vector<double> scores;
    for (int64_t r = from; r <= to; ++r) {
        const double s = Correlation(piece, ref.subspan(size_t(r), piece.size()));
        scores.push_back(s);
        if (s > best.score) {
            best.score = s;
            best.ref = double(r);
        }
    }
    const int64_t i = int64_t(best.ref) - from;
    if (i > 0 && i + 1 < int64_t(scores.size())) {
        const double l = scores[size_t(i - 1)], c = scores[size_t(i)], r = scores[size_t(i + 1)];
        const double denominator = l - 2 * c + r;
        if (denominator < 0)
            best.ref += 0.5 * (l - r) / denominator;
    }
    return best;
}

// A search far from where the sound was: the short `piece` finds candidates anywhere in
// [from, to], each one checked with the `longer` piece that starts with it (a short
// piece of low-passed sound matches falsely somewhere among many thousand places; a
// piece ten times as long does not).
inline BlockMatch WideMatch(std::span<const float> piece, std::span<const float> longer, std::span<const float> ref,
                            int64_t from, int64_t to)
{
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, int64_t(ref.size()) - int64_t(longer.size()));
    constexpr size_t kCandidates = 8;
    std::vector<std::pair<double, int64_t>> top; // score, position
    for (int64_t r = from; r <= to; ++r) {
        const double s = Correlation(piece, ref.subspan(size_t(r), piece.size()));
        if (top.size() < kCandidates || s > top.back().first) {
            if (top.size() == kCandidates)
                top.pop_back();
            top.insert(std::upper_bound(top.begin(), top.end(), std::make_pair(s, r),
                                        [](const auto &x, const auto &y) { return x.first > y.first; }),
                       {s, r});
        }
    }
    BlockMatch best;
    best.score = -2;
    for (const auto &[score, r] : top) {
        const BlockMatch m = BestMatch(longer, ref, r - 2, r + 2);
        if (m.score > best.score)
            best = m;
    }
    return best;
}

} // namespace detail

// Whether a quarter of `block` is silent (below `rms`).
inline bool Quiet(std::span<const int16_t> block, double rms)
{
    const size_t quarter = block.size() / 4;
    for (size_t q = 0; q < 4; ++q) {
        double energy = 0;
        for (int16_t s : block.subspan(q * quarter, quarter))
            energy += double(s) * s;
        if (std::sqrt(energy / double(quarter)) < rms)
            return true;
    }
    return false;
}

struct AlignOptions {
    size_t block = 160;
    int64_t window = 24;      // samples either way of where the block before says
    double silenceRms = 30;   // a block with a quarter below is silent
    std::optional<double> lag; // where to look first for the first block (ref - out)
};

// Aligns mono `out` with mono `ref` in blocks. The first sounding block is searched for
// in the whole reference (unless told where), each later one near where the one before
// says (and further only when it is not found there).
inline Alignment Align(std::span<const int16_t> out, std::span<const int16_t> ref, const AlignOptions &options = {})
{
    const size_t block = options.block;
    const int64_t window = options.window;
    const double silenceRms = options.silenceRms;
    Alignment a;
    a.block = block;
    const std::vector<float> low = detail::LowPass(out);
    const std::vector<float> lowRef = detail::LowPass(ref);
    std::optional<double> lag = options.lag; // reference minus output, of the last block matched
    for (size_t o = 0; o + block <= out.size(); o += block) {
        BlockMatch m;
        m.out = o;
        // A block with a silent quarter (where sound starts or stops) is not matched.
        const std::span<const float> piece = std::span<const float>(low).subspan(o, block);
        if (Quiet(out.subspan(o, block), silenceRms)) {
            m.silent = true;
            a.blocks.push_back(m);
            continue;
        }
        // Near the last lag; else half a second either way, then everywhere, each
        // candidate checked on ten blocks from this one.
        BlockMatch found;
        const std::optional<int64_t> guess =
            lag ? std::optional<int64_t>(std::llround(double(o) + *lag)) : std::nullopt;
        if (guess)
            found = detail::BestMatch(piece, lowRef, *guess - window, *guess + window);
        if (!guess || found.score < 0.9) {
            // Up to ten blocks of sound from here, ending where silence begins.
            size_t length = block;
            while (length < 10 * block && o + length + block <= out.size() &&
                   !Quiet(out.subspan(o + length, block), silenceRms))
                length += block;
            const std::span<const float> longer = std::span<const float>(low).subspan(o, length);
            const int64_t reach = 50 * int64_t(block);
            if (guess)
                found = detail::WideMatch(piece, longer, lowRef, *guess - reach, *guess + reach);
            if (!guess || found.score < 0.9)
                found = detail::WideMatch(piece, longer, lowRef, 0, int64_t(ref.size()));
        }
        m.ref = found.ref;
        m.score = found.score;
        m.silent = found.score < 0.9;
        if (!m.silent)
            lag = m.ref - double(o);
        a.blocks.push_back(m);
    }
    return a;
}

} // namespace qelvano::audio::test
