// DriftControl: how much to stretch the sound so that it is heard on its schedule. It
// takes, for every frame written, how late the frame will be heard (milliseconds; a sound
// card whose crystal runs fast makes it ever earlier) and gives the resampling in parts
// per million (positive: stretched, heard more slowly).
//
// A proportional-integral loop, critically damped with a time constant of ten seconds,
// on the offset smoothed over a second: the integral settles on the card's own drift
// and holds the offset near zero without jumps. The loop engages once the offset passes
// kEngageMs and lets go (exactly 0 ppm) once both the offset and the drift are
// negligible, so that a card that keeps time plays the PCM bit for bit.
#pragma once

#include <cstdint>

namespace qelvano::audio {

class DriftControl final {
public:
    static constexpr double kEngageMs = 4;
    static constexpr double kReleaseMs = 1;
    static constexpr double kReleasePpm = 20;
    static constexpr double kMaxPpm = 5000; // 0.5 %: a pitch change of under nine cents

    // The offset of the frame being written at clock `nowMs`; gives the ppm to resample
    // it with.
    double Update(double lateMs, uint32_t nowMs);
    // Forgets the offset (the sound was placed anew); the drift learnt stays.
    void Restart();
    // Forgets everything (another device or a new stream).
    void Reset();

    double Ppm() const { return ppm_; }
    bool Engaged() const { return engaged_; }

private:
    bool started_ = false;
    bool engaged_ = false;
    uint32_t lastMs_ = 0;
    double smoothed_ = 0;  // ms
    double integral_ = 0;  // ppm
    double ppm_ = 0;
};

} // namespace qelvano::audio
