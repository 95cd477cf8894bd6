/*
 * Formats a channel's position, duration and speed as terminal text, either as a status line or as
 * a progress bar. Both read the channel at the time of the call and share one percentage and one
 * clock text, so live streams and zero durations look alike in either.
 */
#include "tools/play/status.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/time_text.h"

namespace qelvano::play {

namespace {

unsigned Percent(const Channel &c)
{
    // Multiplied in 64 bits, as position times 100 can pass 32; a zero duration gives 0.
    return c.Duration() ? unsigned(std::min<uint64_t>(uint64_t(c.Position()) * 100 / c.Duration(), 100)) : 0;
}

std::string Times(const Channel &c)
{
    return tools::ClockText(c.Position()) +
           (c.IsStream() ? std::string(" live") : " / " + tools::ClockText(c.Duration()));
}

} // namespace

std::string SpeedText(int level)
{
    if (level == 2)
        return "step";
    // With kNormalLevel at 7, level 3 gives 1 << 4, so "1/16".
    if (level >= 3 && level < kNormalLevel)
        return "1/" + std::to_string(1 << (kNormalLevel - level));
    if (level > kNormalLevel && level <= 11)
        return "x" + std::to_string(1 << (level - kNormalLevel));
    return "x1";
}

std::string StatusLine(const Channel &c, uint64_t pictures)
{
    std::string s = Times(c) + "  " + std::to_string(Percent(c)) + "%  " + SpeedText(c.Level());
    // Level 2 already reads "step", so "paused" is left out there.
    if (c.Paused() && c.Level() != 2)
        s += "  paused";
    if (c.Muted())
        s += "  muted";
    return s + "  " + std::to_string(pictures) + " pictures";
}

std::string ProgressBar(const Channel &c, uint64_t pictures, int width)
{
    const unsigned percent = Percent(c);
    const int filled = int(percent) * width / 100;
    char p[8];
    std::snprintf(p, sizeof p, "%3u%%", percent);
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "] " + p +
           "  " + Times(c) + "  " + std::to_string(pictures) + " pictures";
}

} // namespace qelvano::play
