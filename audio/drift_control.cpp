#include "audio/drift_control.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace qelvano::audio {

namespace {

// The loop: d(late)/dt = (ppm - drift) / 1000 ms per second. With ppm = -(kP * late +
// integral) and d(integral)/dt = kI * late, its poles are the roots of s^2 + s kP/1000 +
// kI/1000: a double pole at -0.1 per second.
constexpr double kP = 200; // ppm per ms
constexpr double kI = 10;  // ppm per ms per second
constexpr double kSmoothingSeconds = 1.0;
// A gap between frames longer than this is not integrated over whole.
constexpr double kMaxStepSeconds = 0.5;

} // namespace

double DriftControl::Update(double lateMs, uint32_t nowMs)
{
    if (!started_) {
        started_ = true;
        lastMs_ = nowMs;
        smoothed_ = lateMs;
    }
    const double dt = std::min(kMaxStepSeconds, std::max(0, platform::DifferenceMs(nowMs, lastMs_)) / 1000.0);
    lastMs_ = nowMs;
    smoothed_ += (lateMs - smoothed_) * (1 - std::exp(-dt / kSmoothingSeconds));

    if (!engaged_ && std::fabs(smoothed_) > kEngageMs)
        engaged_ = true;
    if (!engaged_)
        return ppm_ = 0;
    const double unclamped = -(kP * smoothed_ + integral_);
    // The integral stops growing while the output is held at its limit.
    const bool held = (unclamped >= kMaxPpm && smoothed_ < 0) || (unclamped <= -kMaxPpm && smoothed_ > 0);
    if (!held)
        integral_ += kI * smoothed_ * dt;
    ppm_ = std::clamp(-(kP * smoothed_ + integral_), -kMaxPpm, kMaxPpm);
    if (std::fabs(smoothed_) < kReleaseMs && std::fabs(integral_) < kReleasePpm) {
        engaged_ = false;
        integral_ = 0;
        ppm_ = 0;
    }
    return ppm_;
}

void DriftControl::Restart()
{
    started_ = false;
    smoothed_ = 0;
    if (!engaged_)
        ppm_ = 0;
}

void DriftControl::Reset()
{
    *this = DriftControl();
}

} // namespace qelvano::audio
