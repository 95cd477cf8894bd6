/*
 * Keep copies PCM into a ring and logs each frame's start in a small table; PlayDue walks that
 * table back from the newest frame, then replays the accepted run forwards. ringCount_ counts all
 * samples written, not reduced to the ring size, so a start gives both a frame's place and whether
 * it was overwritten.
 */
#include "audio/kept_sound.h"

#include <algorithm>
#include <cmath>

namespace qelvano::audio {

KeptSound::KeptSound(int channels, uint32_t sampleRate)
    : channels_(size_t(std::clamp(channels, 1, 2))), frameMs_(1000.0 / std::max<uint32_t>(sampleRate, 1)),
      ring_(size_t(sampleRate / 2) * channels_)
{
}

void KeptSound::Keep(const int16_t *pcm, size_t frames, double streamMs)
{
    const size_t samples = frames * channels_;
    // Also keeps the modulo below from dividing by zero when sampleRate is under 2 and the ring is
    // empty.
    if (samples == 0 || samples > ring_.size())
        return;
    // At most two pieces: up to the ring's end, then from its start.
    const size_t at = size_t(ringCount_ % ring_.size());
    const size_t first = std::min(samples, ring_.size() - at);
    std::copy_n(pcm, first, ring_.begin() + ptrdiff_t(at));
    std::copy_n(pcm + first, samples - first, ring_.begin());
    frames_[next_] = {streamMs, ringCount_, frames};
    next_ = (next_ + 1) % kFrames;
    count_ = std::min(count_ + 1, kFrames);
    ringCount_ += samples;
}

bool KeptSound::PlayDue(std::optional<double> beforeMs, double slackMs, const std::function<bool(double)> &stillDue,
                        const std::function<void(const int16_t *, size_t, double)> &play)
{
    size_t run = 0;
    std::optional<double> next = beforeMs;
    for (size_t n = 1; n <= count_; ++n) {
        const Frame &f = Newest(n);
        const double endMs = f.streamMs + double(f.frames) * frameMs_;
        // In a ring of 48000 samples, a frame starting at 1000 stays whole until ringCount_ passes
        // 49000.
        if ((next && std::fabs(endMs - *next) > slackMs) || f.start + ring_.size() < ringCount_ || !stillDue(endMs))
            break;
        run = n;
        next = f.streamMs;
    }
    // n counts back from the newest, so counting down plays in stream order.
    for (size_t n = run; n >= 1; --n) {
        const Frame f = Newest(n);
        replay_.resize(f.frames * channels_);
        const size_t at = size_t(f.start % ring_.size());
        const size_t first = std::min(replay_.size(), ring_.size() - at);
        std::copy_n(ring_.begin() + ptrdiff_t(at), first, replay_.begin());
        std::copy_n(ring_.begin(), replay_.size() - first, replay_.begin() + ptrdiff_t(first));
        play(replay_.data(), f.frames, f.streamMs);
    }
    return run > 0;
}

} // namespace qelvano::audio
