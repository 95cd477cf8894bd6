// When the sound of each stream timestamp is due to be heard, on the millisecond clock.
//
// The video is paced by a presentation clock anchored to a clock reading and a frame
// timestamp (the first picture after a start, a seek or a resume) that runs with the
// clock from there. The sound follows a schedule of the same form: anchored when the
// stream (re)starts, to the moment the frame posted with the first picture arrives, and
// moved again only where the video's clock must have moved (see Follow).
//
// Timestamps are 32-bit milliseconds that may wrap: the schedule works on timestamps
// unwrapped into 64 bits by the difference from the last one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qelvano::audio {

class SoundSchedule final {
public:
    // How far a frame's lead may stray from the leads seen before and still be taken as
    // the same schedule.
    static constexpr double kLeadSlackMs = 40;

    bool Anchored() const { return anchored_; }
    // The frame of `timestamp` is due at clock `clockMs`; later ones by their distance.
    // Forgets the leads seen.
    void Anchor(uint32_t clockMs, uint32_t timestamp);
    // Moves the schedule so that stream time `streamMs` is due at `clockMs`, keeping the
    // leads seen.
    void Move(uint32_t clockMs, double streamMs);
    void Forget() { anchored_ = false; }

    // A frame arrived at `arrivalMs`. While `free` is set (the sound is not heard now, or
    // the frame is the first heard after a silence of the host's), a frame whose lead
    // does not fit the leads seen means the video's clock moved (a pause, a speed change
    // back to normal): the schedule moves to give it their median lead. Returns the
    // frame's unwrapped timestamp.
    double Follow(uint32_t timestamp, uint32_t arrivalMs, bool free);

    // Milliseconds from clock `nowMs` until stream time `streamMs` is due (negative: past).
    double DueInMs(double streamMs, uint32_t nowMs) const;
    // The unwrapped stream time of `timestamp`, near the last one followed.
    double Unwrap(uint32_t timestamp) const;

    // How long before its due time a frame typically arrives (the median of the leads
    // seen); false before enough were seen.
    bool TypicalLead(double &lead) const;

    uint32_t moves = 0; // times Follow moved the schedule

private:
    static constexpr size_t kLeads = 32;

    void NoteLead(double lead);
    double MedianLead() const;

    bool anchored_ = false;
    uint32_t anchorClock_ = 0;
    double anchorStream_ = 0;
    uint32_t lastTimestamp_ = 0;
    double lastStream_ = 0;
    // How long before its due time each recent frame arrived, oldest overwritten.
    std::array<double, kLeads> leads_{};
    size_t leadCount_ = 0;
    size_t leadNext_ = 0;
};

// The stream time of each decoded sample frame: counted from a timestamp at the sample
// rate, so that the rounding of per-frame timestamps to milliseconds does not show, and
// drawn slowly towards the timestamps, so that a stream whose timestamps run at another
// rate than its samples is followed. A frame whose timestamp is off the count by more
// than kJumpMs is a jump (sound lost, damage) once the next frame is off by as much: a
// single odd timestamp is ignored.
class StreamTimeline final {
public:
    static constexpr double kJumpMs = 20;

    explicit StreamTimeline(uint32_t sampleRate) : msPerFrame_(1000.0 / sampleRate) {}

    // Input frame `index` is the first of a frame of stream time `streamMs`.
    void Start(double streamMs, uint64_t index);
    // The same for a frame that follows: its stream time as the count gives it. True
    // when the count was reset to the timestamp (a jump).
    bool Follow(double streamMs, uint64_t index);
    // The stream time of input frame position `index` (fractional).
    double At(double index) const { return baseMs_ + (index - double(baseIndex_)) * msPerFrame_; }

private:
    const double msPerFrame_;
    double baseMs_ = 0;
    uint64_t baseIndex_ = 0;
    bool offBefore_ = false;
    double offBy_ = 0;
};

} // namespace qelvano::audio
