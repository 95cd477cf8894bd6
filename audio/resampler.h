// Resampler: changes the rate of interleaved 16-bit PCM by a factor close to 1 (at most
// kMaxPpm parts per million either way), settable between calls, so that the sound can
// follow a clock other than the sound card's without a sample skipped or repeated.
//
// Each output frame is the input interpolated at a fractional position by a 32-tap
// Kaiser-windowed sinc (256 phases, linearly interpolated between them). The kernel's
// phase 0 is a unit impulse: at factor 1 from a whole position the output is the input,
// bit for bit, and nothing is held back. Otherwise the output lags the input by
// kLookahead frames, which wait for the input after them (Flush lets them out as if
// silence followed).
//
// Not thread-safe: one owner. Memory grows to the largest input handed to Process and is
// kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelvano::audio {

class Resampler final {
public:
    static constexpr int kTaps = 32;
    static constexpr int kLookahead = kTaps / 2;
    static constexpr double kMaxPpm = 20000;

    explicit Resampler(int channels);

    int Channels() const { return channels_; }

    // Output frames per input frame: 1 + ppm / 10^6, ppm held to +-kMaxPpm.
    void SetPpm(double ppm);
    double Ppm() const { return ppm_; }

    // Takes `frames` interleaved frames and appends the output frames they complete to
    // `out`.
    void Process(const int16_t *in, size_t frames, std::vector<int16_t> &out);
    // Appends the output of the frames still held, as if silence followed them; the next
    // input follows them directly.
    void Flush(std::vector<int16_t> &out);
    // Drops what is held; the next input is taken as input frame `position` (in frames
    // of the input stream, Position() counts on from there).
    void Reset(uint64_t position = 0);

    // The input position of the next output frame, in input frames (fractional).
    double Position() const;
    // Input frames taken and not yet passed by the output.
    size_t Held() const;
    // Output is the input unchanged: factor 1 from a whole position.
    bool Exact() const { return step_ == kOne && fraction_ == 0; }

private:
    static constexpr uint64_t kOne = uint64_t(1) << 32; // one input frame, 32.32 fixed point

    // The input unchanged into out, while the output is exact and nothing is held.
    void Copy(const int16_t *in, size_t frames, std::vector<int16_t> &out);
    // Interpolates every channel at history_[index_ + fraction_] into out.
    void Emit(std::vector<int16_t> &out);
    // Output frames while the kernel has its input; then drops the history it no longer
    // needs.
    void Run(std::vector<int16_t> &out, size_t available);

    const int channels_;
    double ppm_ = 0;
    uint64_t step_ = kOne; // input advance per output frame
    // Input frames, interleaved, as float; history_[0] is input frame `base_`.
    std::vector<float> history_;
    uint64_t base_ = 0;
    uint64_t start_ = 0; // the input frame Reset named: frames before it are silence
    size_t index_ = 0;    // the next output's whole position in history_, in frames
    uint32_t fraction_ = 0;
    size_t taken_ = 0; // input frames in history_ that came from Process
};

} // namespace qelvano::audio
