#include "deinterlace/deinterlace_dsp.h"

#include <cstdlib>

namespace qelvano::deinterlace {

namespace {

// The odd-line pixel at column c between `above` and `below`: the pair with the smallest
// absolute difference among vertical, first diagonal (above right, below left) and
// second diagonal (above left, below right); ties keep the earlier candidate.
inline uint8_t Interpolate(const uint8_t *above, const uint8_t *below, int c)
{
    // Written as selections rather than branches: the choice follows the picture and
    // mispredicts often.
    const int dv = std::abs(above[c] - below[c]);
    const int d1 = std::abs(above[c + 1] - below[c - 1]);
    const int d2 = std::abs(above[c - 1] - below[c + 1]);
    int sum = d1 < dv ? above[c + 1] + below[c - 1] : above[c] + below[c];
    const int best = d1 < dv ? d1 : dv;
    sum = d2 < best ? above[c - 1] + below[c + 1] : sum;
    return static_cast<uint8_t>(sum >> 1);
}

inline int BlockSum(const uint8_t *row, const uint8_t *next, int x)
{
    return row[x] + row[x + 1] + next[x] + next[x + 1];
}

} // namespace

void OddLineC(const OddLineRows &r, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        const int x = 2 * i;
        const int db = BlockSum(r.cur, r.curNext, x) - BlockSum(r.curOld, r.curOldNext, x);
        const int dt = BlockSum(r.above, r.below, x) - BlockSum(r.aboveOld, r.belowOld, x);
        uint8_t &count = r.counters[i];
        bool weave = false;
        if (std::abs(db) >= kMotionThreshold || std::abs(dt) >= kMotionThreshold) {
            count = 0;
        } else if (++count > kStillLimit) {
            count = kStillLimit;
            weave = true;
        }
        if (weave) {
            r.dst[x] = r.cur[x];
            r.dst[x + 1] = r.cur[x + 1];
        } else {
            r.dst[x] = Interpolate(r.above, r.below, x);
            r.dst[x + 1] = Interpolate(r.above, r.below, x + 1);
        }
    }
}

unsigned DeinterlaceCpuFlags()
{
    unsigned flags = 0;
#if defined(__SSE2__)
    // Part of the x86-64 baseline; asked anyway so that a 32-bit build stays honest.
    if (__builtin_cpu_supports("sse2"))
        flags |= kCpuFlagSse2;
    // Also tells whether the system saves the 256-bit registers.
    if (__builtin_cpu_supports("avx2"))
        flags |= kCpuFlagAvx2;
#endif
    return flags;
}

void InitDeinterlaceDsp(DeinterlaceDsp &dsp, unsigned flags)
{
    dsp.oddLine = OddLineC;
#if defined(__SSE2__)
    if (flags & kCpuFlagSse2)
        dsp.oddLine = OddLineSse2;
    if ((flags & kCpuFlagSse2) && (flags & kCpuFlagAvx2))
        dsp.oddLine = OddLineAvx2;
#else
    (void)flags;
#endif
}

} // namespace qelvano::deinterlace
