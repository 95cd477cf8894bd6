// The library's frames against the reference, bit for bit, on random fields and on
// synthetic scenes whose expected look is also checked directly.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "tests/deinterlace/harness.h"

namespace qelvano::deinterlace::test {
namespace {

constexpr uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

const Geometry kGeometries[] = {
    {128, 4, 128, 64, 128, 64},      // the smallest
    {129, 5, 129, 64, 131, 66},      // odd width and odd field height
    {131, 7, 160, 80, 144, 72},      // odd width, padded strides
    {146, 6, 146, 73, 146, 73},      // pairs not a multiple of the vector width
    {720, 16, 768, 384, 736, 368},   // a real width, padded strides
};

class FrameTest : public ::testing::TestWithParam<std::tuple<Geometry, Form>> {
protected:
    const Geometry &g() const { return std::get<0>(GetParam()); }
    Form form() const { return std::get<1>(GetParam()); }
};

// Fully random fields: motion nearly everywhere, every direction choice.
TEST_P(FrameTest, RandomFieldsMatchReference)
{
    Harness h(g(), form());
    std::mt19937 rng(1);
    auto random = [&](int, int) { return static_cast<uint8_t>(rng()); };
    for (int f = 0; f < 6; ++f) {
        Planes top = MakeField(g(), random, random), bottom = MakeField(g(), random, random);
        h.FeedFrame(top, bottom);
    }
}

// A picture of few levels with noise around the motion threshold that differs by band:
// still and moving blocks side by side, counters resetting and reaching the weave, and
// many ties between the interpolation directions.
TEST_P(FrameTest, NoisyStillPictureMatchesReference)
{
    Harness h(g(), form());
    std::mt19937 rng(2);
    std::vector<uint8_t> base(static_cast<size_t>(g().fieldHeight) * 2 * g().width);
    for (auto &b : base)
        b = static_cast<uint8_t>(100 + 8 * (rng() % 4));
    const int amplitude[] = {0, 2, 6, 12, 40};
    auto field = [&](int parity) {
        auto luma = [&](int k, int x) {
            const int a = amplitude[(x / 24 + k / 2) % 5];
            const int noise = a ? static_cast<int>(rng() % (2 * a + 1)) - a : 0;
            return Clamp(base[(2 * k + parity) * g().width + x] + noise);
        };
        auto chroma = [&](int r, int x) { return static_cast<uint8_t>(r * 7 + x * 3 + rng() % 3); };
        return MakeField(g(), luma, chroma);
    };
    for (int f = 0; f < 14; ++f) {
        Planes top = field(0), bottom = field(1);
        h.FeedFrame(top, bottom);
    }
}

// The same fields again and again: the odd lines are interpolated until seven still
// evaluations have passed, then woven from the bottom field. A picture far from the
// initial grey is seen moving once (frame 1), so it weaves from frame 9; one within
// the threshold of grey is still from the start and weaves from frame 8.
TEST_P(FrameTest, StillPictureWeavesAfterSevenStillFields)
{
    struct Case {
        int topLow, bottomLow, range, firstWoven;
    };
    for (const Case c : {Case{200, 0, 56, 9}, Case{128, 120, 8, 8}}) {
        SCOPED_TRACE(c.firstWoven);
        Harness h(g(), form());
        std::mt19937 rng(3);
        auto topPixel = [&](int, int) { return static_cast<uint8_t>(c.topLow + rng() % c.range); };
        auto bottomPixel = [&](int, int) {
            return static_cast<uint8_t>(c.bottomLow + rng() % c.range);
        };
        Planes top = MakeField(g(), topPixel, topPixel);
        Planes bottom = MakeField(g(), bottomPixel, bottomPixel);
        for (int f = 1; f <= 11; ++f) {
            h.FeedFrame(top, bottom);
            const bool woven = f >= c.firstWoven;
            int wrong = 0;
            for (int k = 1; k <= g().fieldHeight - 2; ++k)
                for (int x = 2; x < 2 + 2 * ((g().width - 4) / 2); ++x) {
                    const uint8_t got = h.Y(2 * k + 1, x);
                    const uint8_t b = bottom.y[k * g().srcYStride + x];
                    // Interpolation stays within the top field's levels, above the
                    // bottom field's.
                    wrong += woven ? got != b : got < c.topLow;
                }
            EXPECT_EQ(wrong, 0) << "frame " << f;
        }
    }
}

// A bright bar moving over a still background: the blocks it crosses stay
// interpolated; the background ahead of it and long behind it weaves.
TEST_P(FrameTest, MovingBarStaysInterpolated)
{
    Harness h(g(), form());
    constexpr int kBar = 8, kSpeed = 2, kFrames = 20;
    auto field = [&](int index, int background) {
        const int left = 10 + kSpeed * index;
        auto luma = [=](int, int x) {
            return static_cast<uint8_t>(x >= left && x < left + kBar ? 230 : background);
        };
        return MakeField(g(), luma, [](int, int) { return 90; });
    };
    for (int f = 0; f < kFrames; ++f) {
        Planes top = field(2 * f, 60), bottom = field(2 * f + 1, 70);
        h.FeedFrame(top, bottom);
    }
    const int topLeft = 10 + kSpeed * 2 * (kFrames - 1);
    for (int k = 1; k <= g().fieldHeight - 2; ++k) {
        const int row = 2 * k + 1;
        // Inside the top field's bar: interpolated (the bottom field's bar is further
        // right, so weaving would show background on the left).
        for (int x = topLeft; x < topLeft + kBar; ++x)
            EXPECT_EQ(h.Y(row, x), 230) << "row " << row << " column " << x;
        // Ahead of the bar, and behind it where it left more than ten frames ago: woven
        // from the bottom field.
        for (int x = topLeft + kBar + 2 * kSpeed + 2; x < g().width - 4; ++x)
            EXPECT_EQ(h.Y(row, x), 70) << "row " << row << " column " << x;
        for (int x = 2; x < topLeft - 2 * kSpeed * 11; ++x)
            EXPECT_EQ(h.Y(row, x), 70) << "row " << row << " column " << x;
    }
}

// Edges in the top field over a bottom field that forces motion: a vertical edge gives
// the vertical average (diagonals that tie with it lose); 45-degree edges pick the
// diagonal along them and so draw the true line.
TEST_P(FrameTest, EdgesChooseTheirDirection)
{
    const int n = g().fieldHeight, w = g().width;
    const int edge = w / 2 + 1;
    struct Case {
        const char *name;
        PixelFn top;                             // T row k, column x
        std::function<int(int row, int x)> want; // expected odd frame line, -1: average
    };
    const Case cases[] = {
        {"vertical", [&](int k, int x) { return static_cast<uint8_t>((x < edge ? 20 : 220) + k % 3); },
         [](int, int) { return -1; }},
        {"45 degrees rising", [&](int k, int x) { return static_cast<uint8_t>(x + 2 * k >= edge ? 200 : 40); },
         [&](int row, int x) { return x + row >= edge ? 200 : 40; }},
        {"45 degrees falling", [&](int k, int x) { return static_cast<uint8_t>(x - 2 * k >= edge - 2 * n ? 200 : 40); },
         [&](int row, int x) { return x - row >= edge - 2 * n ? 200 : 40; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(g(), form());
        Planes top = MakeField(g(), c.top, c.top);
        Planes bottom = MakeField(g(), [](int, int) { return 0; }, [](int, int) { return 0; });
        h.FeedFrame(top, bottom);
        for (int k = 1; k <= n - 2; ++k)
            for (int x = 2; x < 2 + 2 * ((w - 4) / 2); ++x) {
                const int above = c.top(k, x), below = c.top(k + 1, x);
                const int want = c.want(2 * k + 1, x) < 0 ? (above + below) >> 1
                                                          : c.want(2 * k + 1, x);
                ASSERT_EQ(h.Y(2 * k + 1, x), want) << "row " << 2 * k + 1 << " column " << x;
            }
    }
}

// The first two and the last two frame lines are the top field's first and last lines,
// and the border columns of the odd lines copy the line above; chroma is the top
// field's, each line twice.
TEST_P(FrameTest, BordersAndChromaComeFromTheTopField)
{
    const int n = g().fieldHeight, w = g().width;
    Harness h(g(), form());
    std::mt19937 rng(4);
    auto random = [&](int, int) { return static_cast<uint8_t>(rng()); };
    for (int f = 0; f < 3; ++f) {
        Planes top = MakeField(g(), random, random), bottom = MakeField(g(), random, random);
        h.FeedFrame(top, bottom);
        auto t = [&](int k, int x) { return top.y[k * g().srcYStride + x]; };
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(h.Y(0, x), t(0, x));
            ASSERT_EQ(h.Y(1, x), t(0, x));
            ASSERT_EQ(h.Y(2 * n - 2, x), t(n - 1, x));
            ASSERT_EQ(h.Y(2 * n - 1, x), t(n - 1, x));
        }
        const int right = 2 + 2 * ((w - 4) / 2);
        for (int k = 1; k <= n - 2; ++k)
            for (int x : {0, 1, right, w - 2, w - 1})
                ASSERT_EQ(h.Y(2 * k + 1, x), t(k, x)) << "row " << 2 * k + 1 << " column " << x;
        for (int row = 0; row < n; ++row)
            for (int x = 0; x < w / 2; ++x) {
                const int from = std::min(row / 2, n / 2 - 1);
                ASSERT_EQ(h.frame().u[row * g().dstUVStride + x], top.u[from * g().srcUVStride + x]);
                ASSERT_EQ(h.frame().v[row * g().dstUVStride + x], top.v[from * g().srcUVStride + x]);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, FrameTest,
    ::testing::Combine(::testing::ValuesIn(kGeometries),
                       ::testing::Values(Form::kExported, Form::kPlainC)),
    [](const auto &test) {
        const Geometry &g = std::get<0>(test.param);
        return std::to_string(g.width) + "x" + std::to_string(g.fieldHeight) + "_" +
               std::to_string(g.srcYStride) + "_" + FormName(std::get<1>(test.param));
    });

} // namespace
} // namespace qelvano::deinterlace::test
