/*
 * Builds the text of a player's terminal line from a channel's current state and a picture count.
 * The two line builders share the clock and percent helpers, and both leave out position and
 * duration for a live stream.
 */
#include "tools/play/status.h"

#include <cstdio>

namespace qelvano::play {

namespace {

std::string Clock(uint32_t ms, bool tenths)
{
    // Minutes are not wrapped into hours: 75340 ms gives 01:15.3, and 3600000 ms gives 60:00.0.
    char s[32];
    if (tenths)
        std::snprintf(s, sizeof s, "%02u:%02u.%u", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
    else
        std::snprintf(s, sizeof s, "%02u:%02u", ms / 60000, ms / 1000 % 60);
    return s;
}

unsigned Percent(const Channel &c)
{
    // The product is widened because position times 100 passes 32 bits after 42949672 ms, just
    // under 12 hours. A zero duration gives 0 instead of a division by zero.
    return c.Duration() ? unsigned(uint64_t(c.Position()) * 100 / c.Duration()) : 0;
}

} // namespace

std::string SpeedText(int level)
{
    if (level == 2)
        return "step";
    // Each level away from kNormalLevel doubles the factor, so two below gives 1/4 and two above
    // x4.
    if (level >= 3 && level < kNormalLevel)
        return "1/" + std::to_string(1 << (kNormalLevel - level));
    if (level > kNormalLevel && level <= 11)
        return "x" + std::to_string(1 << (level - kNormalLevel));
    return "x1";
}

std::string StatusLine(const Channel &c, uint64_t pictures)
{
    std::string s;
    if (c.IsStream())
        s = "live";
    else
        s = Clock(c.Position(), true) + " / " + Clock(c.Duration(), true) + "  " +
            std::to_string(Percent(c)) + "%";
    s += "  " + SpeedText(c.Level());
    // Level 2 already reads "step", so the paused mark is left out there.
    if (c.Paused() && c.Level() != 2)
        s += "  paused";
    if (c.Muted())
        s += "  muted";
    s += "  " + std::to_string(pictures) + " pictures";
    return s;
}

std::string ProgressBar(const Channel &c, uint64_t pictures, int width)
{
    const unsigned percent = c.IsStream() ? 0 : Percent(c);
    // Rounds down: 42 percent of width 30 fills 12 cells and leaves 18 dashes.
    const int filled = int(percent) * width / 100;
    std::string s = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "] ";
    char p[8];
    std::snprintf(p, sizeof p, "%3u%%", percent);
    s += p;
    if (!c.IsStream())
        s += "  " + Clock(c.Position(), false) + " / " + Clock(c.Duration(), false);
    s += "  " + std::to_string(pictures) + " pictures";
    return s;
}

} // namespace qelvano::play
