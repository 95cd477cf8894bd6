/*
 * Decides which text, seek bar and labels show at a given moment. Message and ShowProgress set
 * deadlines on the caller's clock and Compose only compares nowMs with them, so every call must
 * use the same clock.
 */
#include "tools/play/osd.h"

#include <algorithm>

#include "tools/common/time_text.h"

namespace qelvano::play {

void Osd::CycleLevel(int64_t nowMs)
{
    level_ = (level_ + 1) % kLevels;
    // Level 0 shows nothing, its own message neither.
    Message("OSD level " + std::to_string(level_), nowMs);
}

void Osd::Message(std::string text, int64_t nowMs)
{
    message_ = std::move(text);
    messageUntil_ = nowMs + kShowMs;
}

OsdFrame Osd::Compose(const OsdStatus &s, int tiles, int64_t nowMs) const
{
    OsdFrame f;
    if (level_ == 0)
        return f;
    const bool progress = nowMs < progressUntil_;
    if (level_ >= 2 || progress) {
        std::string time = tools::ClockText(s.positionMs);
        time += s.live ? " live" : " / " + tools::ClockText(s.durationMs);
        if (level_ >= 3) {
            time += "  " + s.speed;
            // The speed text "step" already says that the picture stands still.
            if (s.paused && s.speed != "step")
                time += "  paused";
            if (s.muted)
                time += "  muted";
        }
        f.lines.push_back(time);
    }
    if (nowMs < messageUntil_ && !message_.empty())
        f.lines.push_back(message_);
    // The duration test guards the division: 30000 of 120000 ms gives 0.25, and a position past
    // the end stays at 1.
    if (!s.live && s.durationMs > 0 && (level_ >= 3 || progress))
        f.bar = std::clamp(double(s.positionMs) / double(s.durationMs), 0.0, 1.0);
    f.labels = tiles > 1 || level_ >= 2;
    return f;
}

} // namespace qelvano::play
