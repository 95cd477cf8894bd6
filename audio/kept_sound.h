// KeptSound: the decoded sound of the last frames, half a second of it, with the stream
// time of each frame, so that sound that was silenced (or placed by a schedule that then
// moved) can be played again from what is still due of it.
//
// One owner; memory is taken once, at construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qelvano::audio {

class KeptSound final {
public:
    // Frames of `channels` at `sampleRate`.
    KeptSound(int channels, uint32_t sampleRate);

    // Keeps a frame of stream time `streamMs`; one longer than the whole ring is not kept.
    void Keep(const int16_t *pcm, size_t frames, double streamMs);
    void Clear() { count_ = 0; }

    // The frames, oldest first, of the run that follow on one another up to the newest
    // kept (which ends at `beforeMs`, when given; within `slackMs`), from the first of
    // them that `stillDue` says of its end: each handed to `play` with its stream time.
    // False when there is none.
    bool PlayDue(std::optional<double> beforeMs, double slackMs, const std::function<bool(double endMs)> &stillDue,
                 const std::function<void(const int16_t *, size_t, double)> &play);

private:
    struct Frame {
        double streamMs;
        uint64_t start; // ring sample count at its first sample
        size_t frames;
    };
    static constexpr size_t kFrames = 32;

    const Frame &Newest(size_t n) const { return frames_[(next_ + kFrames - n) % kFrames]; }

    const size_t channels_;
    const double frameMs_;
    std::vector<int16_t> ring_;
    uint64_t ringCount_ = 0;
    std::array<Frame, kFrames> frames_{};
    size_t count_ = 0, next_ = 0;
    std::vector<int16_t> replay_;
};

} // namespace qelvano::audio
