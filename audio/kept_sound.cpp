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
    if (samples == 0 || samples > ring_.size())
        return;
    for (size_t i = 0; i < samples; ++i)
        ring_[size_t((ringCount_ + i) % ring_.size())] = pcm[i];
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
        if ((next && std::fabs(endMs - *next) > slackMs) || f.start + ring_.size() < ringCount_ || !stillDue(endMs))
            break;
        run = n;
        next = f.streamMs;
    }
    for (size_t n = run; n >= 1; --n) {
        const Frame f = Newest(n);
        replay_.resize(f.frames * channels_);
        for (size_t j = 0; j < replay_.size(); ++j)
            replay_[j] = ring_[size_t((f.start + j) % ring_.size())];
        play(replay_.data(), f.frames, f.streamMs);
    }
    return run > 0;
}

} // namespace qelvano::audio
