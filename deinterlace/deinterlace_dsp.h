// The per-line kernel of the deinterlacer: motion evaluation, counters, weave or
// three-direction interpolation for the inner columns of one odd frame line. A plain
// C form is always installed first; a faster form replaces it where the CPU has one.
#ifndef QELVANO_DEINTERLACE_DEINTERLACE_DSP_H
#define QELVANO_DEINTERLACE_DEINTERLACE_DSP_H

#include <cstdint>

namespace qelvano::deinterlace {

// Rows taking part in building frame row 2k + 1, each pointing at column 2 (the first
// inner column). T is the top field just before the current bottom field B; T' and B'
// are the top and bottom fields before those.
struct OddLineRows {
    uint8_t *dst;               // frame row 2k + 1
    const uint8_t *above;       // T row k
    const uint8_t *below;       // T row k + 1
    const uint8_t *aboveOld;    // T' row k
    const uint8_t *belowOld;    // T' row k + 1
    const uint8_t *cur;         // B row k
    const uint8_t *curNext;     // B row k + 1
    const uint8_t *curOld;      // B' row k
    const uint8_t *curOldNext;  // B' row k + 1
    uint8_t *counters;          // one still counter per column pair
};

// Builds `pairs` column pairs of one odd line. Reads one column either side of the
// pairs (above and below rows), writes 2 * pairs bytes of dst and `pairs` counters.
using OddLineFn = void (*)(const OddLineRows &rows, int pairs);

struct DeinterlaceDsp {
    OddLineFn oddLine;
};

enum : unsigned {
    kCpuFlagSse2 = 1u << 0,
    kCpuFlagAvx2 = 1u << 1,
};

// Flags of the kernels this build has and the running CPU supports.
unsigned DeinterlaceCpuFlags();

// The C form, then every faster form that `flags` allows.
void InitDeinterlaceDsp(DeinterlaceDsp &dsp, unsigned flags);

// The forms themselves, for the comparison tests and benchmarks.
void OddLineC(const OddLineRows &rows, int pairs);
#if defined(__SSE2__)
void OddLineSse2(const OddLineRows &rows, int pairs);
void OddLineAvx2(const OddLineRows &rows, int pairs);  // only where the CPU has AVX2
#endif

// Motion threshold of the 2 x 2 sums, and the still evaluations before weaving.
inline constexpr int kMotionThreshold = 50;
inline constexpr int kStillLimit = 7;

} // namespace qelvano::deinterlace

#endif
