// Paired timing: the sides of a comparison run in turn, round after round, in one
// process, each round timed by the CPU time of every thread of the process; the report
// gives each side's median and spread and, round by round, each side's time over the
// first side's, so that a load that comes and goes moves both sides of a round alike.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qelvano::bench {

struct Side {
    std::string name;
    std::function<void()> run; // one batch of work
};

// CPU seconds of every thread of the process so far.
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Spread {
    double median, low, high; // the median and the quartiles
};

inline Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.25), at(0.75)};
}

// seconds[side][round]; the order of the sides turns round every round, and one
// untimed round warms the caches first.
inline std::vector<std::vector<double>> Alternate(const std::vector<Side> &sides, int rounds)
{
    for (const Side &s : sides)
        s.run();
    std::vector<std::vector<double>> seconds(sides.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = r % 2 ? sides.size() - 1 - k : k;
            const double t0 = ProcessCpuSeconds();
            sides[i].run();
            seconds[i].push_back(ProcessCpuSeconds() - t0);
        }
    return seconds;
}

// One line per side: median time per item in `unit` (seconds x scale / items), the
// quartiles, and the median and quartiles of its per-round ratio to side 0.
inline void Report(const char *title, const std::vector<Side> &sides,
                   const std::vector<std::vector<double>> &seconds, double items, double scale,
                   const char *unit)
{
    std::printf("%s (%zu rounds; CPU of all threads; median [quartiles])\n", title,
                seconds[0].size());
    for (size_t i = 0; i < sides.size(); ++i) {
        const Spread t = SpreadOf(seconds[i]);
        std::vector<double> ratio;
        for (size_t r = 0; r < seconds[i].size(); ++r)
            ratio.push_back(seconds[i][r] / seconds[0][r]);
        const Spread q = SpreadOf(ratio);
        std::printf("  %-22s %10.3f %s [%.3f %.3f]   x%.3f [%.3f %.3f] of %s\n",
                    sides[i].name.c_str(), t.median * scale / items, unit, t.low * scale / items,
                    t.high * scale / items, q.median, q.low, q.high, sides[0].name.c_str());
    }
}

} // namespace qelvano::bench
