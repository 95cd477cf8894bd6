// The odd-line kernel: every fast form against the C form on random rows, and the
// direction choice of the C form (and so of all) on a table of ties.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <vector>

#include "deinterlace/deinterlace_dsp.h"

namespace qelvano::deinterlace {
namespace {

// Nine rows of 2 * pairs inner columns with one column either side, and the counters.
struct KernelRows {
    explicit KernelRows(int pairs) : pairs(pairs)
    {
        for (auto &r : rows)
            r.assign(2 * pairs + 2, 0);
        counters.assign(pairs, 0);
    }
    OddLineRows View()
    {
        auto at = [&](int i) { return rows[i].data() + 1; };
        return {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), counters.data()};
    }
    std::vector<uint8_t> &dst() { return rows[0]; }
    std::vector<uint8_t> &row(int i) { return rows[i]; }

    int pairs;
    std::array<std::vector<uint8_t>, 9> rows; // dst, above, below, aboveOld, belowOld, cur, ...
    std::vector<uint8_t> counters;
};

struct FastForm {
    const char *name;
    OddLineFn fn;
    unsigned flag;
};

const FastForm kFastForms[] = {
#if defined(__SSE2__)
    {"sse2", OddLineSse2, kCpuFlagSse2},
    {"avx2", OddLineAvx2, kCpuFlagAvx2},
#endif
    {"none", nullptr, 0},
};

// The C form and every fast form this CPU runs.
std::vector<OddLineFn> SupportedForms()
{
    std::vector<OddLineFn> forms{OddLineC};
    for (const FastForm &form : kFastForms)
        if (form.fn && (DeinterlaceCpuFlags() & form.flag))
            forms.push_back(form.fn);
    return forms;
}

TEST(DeinterlaceDsp, InstallsTheFastestFormTheCpuAllows)
{
    DeinterlaceDsp dsp{};
    InitDeinterlaceDsp(dsp, 0);
    EXPECT_EQ(dsp.oddLine, OddLineC);
#if defined(__SSE2__)
    InitDeinterlaceDsp(dsp, kCpuFlagSse2);
    EXPECT_EQ(dsp.oddLine, OddLineSse2);
    InitDeinterlaceDsp(dsp, kCpuFlagSse2 | kCpuFlagAvx2);
    EXPECT_EQ(dsp.oddLine, OddLineAvx2);
    EXPECT_TRUE(DeinterlaceCpuFlags() & kCpuFlagSse2);
#endif
}

// Random rows of several kinds (full range; few levels, for ties; small field-to-field
// changes, around the motion threshold), random counters, every length up to a few
// vectors: each fast form writes the same pixels and counters as the C form.
TEST(DeinterlaceDsp, FastFormsMatchC)
{
    std::mt19937 rng(7);
    for (const FastForm &form : kFastForms) {
        if (!form.fn)
            continue;
        if (!(DeinterlaceCpuFlags() & form.flag)) {
            std::printf("%s: not supported by this CPU, not compared\n", form.name);
            continue;
        }
        SCOPED_TRACE(form.name);
        for (int iteration = 0; iteration < 400; ++iteration) {
            const int pairs = 1 + iteration % 70;
            const int kind = iteration % 3;
            KernelRows c(pairs);
            for (int i = 1; i < 9; ++i)
                for (auto &p : c.row(i)) {
                    if (kind == 0)
                        p = static_cast<uint8_t>(rng());
                    else if (kind == 1)
                        p = static_cast<uint8_t>(64 * (rng() % 4));
                    else
                        p = static_cast<uint8_t>(120 + rng() % 28);
                }
            for (auto &count : c.counters)
                count = static_cast<uint8_t>(rng() % 8);
            for (auto &p : c.dst())
                p = static_cast<uint8_t>(rng());
            KernelRows fast = c;
            OddLineC(c.View(), pairs);
            form.fn(fast.View(), pairs);
            ASSERT_EQ(fast.dst(), c.dst()) << "pairs " << pairs << " kind " << kind;
            ASSERT_EQ(fast.counters, c.counters) << "pairs " << pairs << " kind " << kind;
        }
    }
}

// One pixel's neighbourhood: above left, above, above right, below left, below, below
// right, and the pixel that must come out. Motion is forced, so every pixel is
// interpolated. Each case is tried at every lane of a vector and in the tail.
TEST(DeinterlaceDsp, DirectionChoiceAndTies)
{
    struct Case {
        const char *what;
        uint8_t al, a, ar, bl, b, br, want;
    };
    const Case cases[] = {
        {"three-way tie keeps vertical", 50, 10, 70, 80, 20, 60, 15},
        {"vertical and second tie keep vertical", 50, 10, 90, 20, 30, 70, 20},
        {"first diagonal beats vertical, ties with second", 55, 10, 70, 75, 40, 60, 72},
        {"second diagonal beats first", 50, 10, 70, 72, 40, 51, 50},
        {"second diagonal beats vertical, first worse", 50, 10, 90, 20, 30, 52, 51},
        {"average rounds down", 0, 255, 0, 255, 254, 255, 254},
    };
    const std::vector<OddLineFn> forms = SupportedForms();
    constexpr int kPairs = 21;  // whole vectors and an overlapping last step in every form
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        for (OddLineFn fn : forms)
            for (int c = 0; c < 2 * kPairs; ++c) {
                KernelRows k(kPairs);
                std::fill(k.row(5).begin(), k.row(5).end(), 255);  // B far from B'
                uint8_t *above = k.row(1).data() + 1, *below = k.row(2).data() + 1;
                above[c - 1] = t.al, above[c] = t.a, above[c + 1] = t.ar;
                below[c - 1] = t.bl, below[c] = t.b, below[c + 1] = t.br;
                fn(k.View(), kPairs);
                ASSERT_EQ(k.dst()[c + 1], t.want) << "column " << c;
            }
    }
}

// Counters: motion (a block sum of 50 or more either way) resets to 0; a still block
// counts 1 .. 7 interpolating, then weaves with the counter held at 7.
TEST(DeinterlaceDsp, CountersCountStillEvaluations)
{
    constexpr int kPairs = 20;
    struct Step {
        uint8_t before;
        int sum;  // of the block's B - B'
        uint8_t after;
        bool woven;
    };
    const Step steps[] = {
        {0, 0, 1, false}, {6, 0, 7, false},  {7, 0, 7, true},    {7, 49, 7, true},
        {7, -49, 7, true}, {7, 50, 0, false}, {3, -50, 0, false}, {5, 254, 0, false},
    };
    const std::vector<OddLineFn> forms = SupportedForms();
    for (OddLineFn fn : forms)
        for (const Step &s : steps) {
            SCOPED_TRACE(testing::Message() << int(s.before) << " " << s.sum);
            // T and T' are 0 (interpolation gives 0); B' is 128; the sum sits in B row k.
            KernelRows k(kPairs);
            for (int i : {5, 6, 7, 8})
                std::fill(k.row(i).begin(), k.row(i).end(), 128);
            uint8_t *cur = k.row(5).data() + 1;
            for (int i = 0; i < kPairs; ++i) {
                cur[2 * i] = static_cast<uint8_t>(128 + s.sum / 2);
                cur[2 * i + 1] = static_cast<uint8_t>(128 + s.sum - s.sum / 2);
            }
            std::fill(k.counters.begin(), k.counters.end(), s.before);
            fn(k.View(), kPairs);
            for (int x = 0; x < 2 * kPairs; ++x) {
                ASSERT_EQ(k.counters[x / 2], s.after);
                ASSERT_EQ(k.dst()[x + 1], s.woven ? cur[x] : 0) << "column " << x;
            }
        }
}

} // namespace
} // namespace qelvano::deinterlace
