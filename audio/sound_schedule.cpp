/*
 * Keeps two clocks for sound: one maps stream timestamps to due times on the millisecond clock,
 * the other gives stream times to decoded samples. The schedule anchors on its first frame, then
 * unwraps each later timestamp and compares its lead with a ring of recent ones, moving the anchor
 * only when the caller permits. The timeline must be started before it follows frames, and
 * restarts itself after a confirmed jump.
 */
#include "audio/sound_schedule.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace qelvano::audio {

namespace {

// Leads seen before a schedule may be moved by them.
constexpr size_t kLeadsToMove = 8;

} // namespace

void SoundSchedule::Anchor(uint32_t clockMs, uint32_t timestamp)
{
    anchored_ = true;
    lastTimestamp_ = timestamp;
    lastStream_ = double(timestamp);
    anchorClock_ = clockMs;
    anchorStream_ = lastStream_;
    leadCount_ = 0;
    leadNext_ = 0;
}

void SoundSchedule::Move(uint32_t clockMs, double streamMs)
{
    anchored_ = true;
    anchorClock_ = clockMs;
    anchorStream_ = streamMs;
}

double SoundSchedule::Unwrap(uint32_t timestamp) const
{
    return lastStream_ + platform::DifferenceMs(timestamp, lastTimestamp_);
}

double SoundSchedule::DueInMs(double streamMs, uint32_t nowMs) const
{
    return (streamMs - anchorStream_) - platform::DifferenceMs(nowMs, anchorClock_);
}

double SoundSchedule::Follow(uint32_t timestamp, uint32_t arrivalMs, bool free)
{
    if (!anchored_) {
        Anchor(arrivalMs, timestamp);
        NoteLead(0);
        return lastStream_;
    }
    const double stream = Unwrap(timestamp);
    // Stored only after Unwrap, which measures from the previous frame's pair.
    lastTimestamp_ = timestamp;
    lastStream_ = stream;
    const double lead = DueInMs(stream, arrivalMs);
    if (leadCount_ < kLeadsToMove) {
        NoteLead(lead);
        return stream;
    }
    const auto [low, high] = std::minmax_element(leads_.begin(), leads_.begin() + ptrdiff_t(leadCount_));
    // With leads seen from 100 to 130 ms, 60 to 170 fits. A lead outside that while `free` is
    // false changes nothing.
    if (lead >= *low - kLeadSlackMs && lead <= *high + kLeadSlackMs) {
        // Leads that drift away (frames coming later and later) are not taken in.
        if (std::fabs(lead - MedianLead()) <= kLeadSlackMs)
            NoteLead(lead);
    } else if (free) {
        const double median = MedianLead();
        // Due `median` ms after arrival, so this frame's lead becomes the median; a negative one
        // wraps to an earlier clock.
        Move(arrivalMs + uint32_t(std::lround(median)), stream);
        ++moves;
    }
    return stream;
}

bool SoundSchedule::TypicalLead(double &lead) const
{
    if (leadCount_ < kLeadsToMove)
        return false;
    lead = MedianLead();
    return true;
}

void SoundSchedule::NoteLead(double lead)
{
    // Until the ring is full, the first leadCount_ slots are the ones filled.
    leads_[leadNext_] = lead;
    leadNext_ = (leadNext_ + 1) % kLeads;
    leadCount_ = std::min(leadCount_ + 1, kLeads);
}

double SoundSchedule::MedianLead() const
{
    std::array<double, kLeads> sorted = leads_;
    auto *const end = sorted.begin() + ptrdiff_t(leadCount_);
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(leadCount_ / 2), end);
    // For an even count this is the upper middle: the fifth smallest of 8.
    return sorted[leadCount_ / 2];
}

void StreamTimeline::Start(double streamMs, uint64_t index)
{
    baseMs_ = streamMs;
    baseIndex_ = index;
    offBefore_ = false;
}

bool StreamTimeline::Follow(double streamMs, uint64_t index)
{
    const double off = streamMs - At(double(index));
    if (std::fabs(off) <= kJumpMs) {
        // An error of 16 ms shifts the count by 0.5 ms.
        baseMs_ += off / 32;
        offBefore_ = false;
        return false;
    }
    // Off by 100 ms, then 110: restart. Off by 100, then 150: 150 becomes the offset to confirm.
    if (offBefore_ && std::fabs(off - offBy_) <= kJumpMs) {
        Start(streamMs, index);
        return true;
    }
    offBefore_ = true;
    offBy_ = off;
    return false;
}

} // namespace qelvano::audio
