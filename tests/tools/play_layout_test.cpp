// What qelvano-play's window shows, apart from X11: the grid of tiles and the window that
// fits the screen, each picture's place in its tile, what the OSD shows at each level,
// and times as the tools write and read them.
#include <gtest/gtest.h>

#include "tools/common/time_text.h"
#include "tools/play/layout.h"
#include "tools/play/osd.h"

namespace qelvano::play {

void PrintTo(const Size &s, std::ostream *os) { *os << s.width << "x" << s.height; }
void PrintTo(const Rect &r, std::ostream *os) { *os << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }

namespace {

TEST(PlayLayout, GridAndWindowFitTheScreen)
{
    const struct {
        int tiles;
        Grid grid;
    } grids[] = {{1, {1, 1}}, {2, {2, 1}}, {3, {2, 2}}, {4, {2, 2}}, {5, {3, 2}}, {9, {3, 3}}, {10, {4, 3}}};
    for (const auto &g : grids)
        EXPECT_EQ(GridFor(g.tiles), g.grid) << g.tiles;

    const struct {
        Grid grid;
        Size cell, room, window;
    } windows[] = {
        {{2, 2}, {352, 288}, {1152, 921}, {704, 576}},  // four CIF channels: their own size
        {{2, 2}, {704, 576}, {1152, 921}, {1125, 921}}, // four D1: scaled down, shape kept
        {{3, 3}, {704, 576}, {1728, 972}, {1188, 972}},
        {{1, 1}, {1920, 1080}, {1152, 921}, {1152, 648}},
        {{1, 1}, {320, 240}, {1152, 921}, {320, 240}}, // never scaled up
    };
    for (const auto &w : windows) {
        const Size s = WindowSizeFor(w.grid, w.cell, w.room);
        EXPECT_EQ(s, w.window) << w.cell.width << "x" << w.cell.height;
        EXPECT_LE(s.width, w.room.width);
        EXPECT_LE(s.height, w.room.height);
    }
    // Cells cover the window without gaps, odd sizes included.
    const Grid grid{3, 2};
    const Size window{1001, 601};
    EXPECT_EQ(CellRect(grid, 0, window), (Rect{0, 0, 333, 300}));
    EXPECT_EQ(CellRect(grid, 2, window), (Rect{667, 0, 334, 300}));
    EXPECT_EQ(CellRect(grid, 5, window), (Rect{667, 300, 334, 301}));
}

TEST(PlayLayout, PictureKeepsItsShapeInItsCell)
{
    const struct {
        Size picture;
        Rect cell, fitted;
    } cases[] = {
        {{320, 240}, {0, 0, 800, 400}, {133, 0, 533, 400}},   // bars left and right
        {{320, 240}, {0, 0, 400, 800}, {0, 250, 400, 300}},   // bars above and below
        {{704, 576}, {100, 50, 704, 576}, {100, 50, 704, 576}}, // its own shape: no bars
        {{1920, 1080}, {0, 0, 1024, 768}, {0, 96, 1024, 576}},
        {{0, 0}, {5, 5, 10, 10}, {5, 5, 10, 10}}, // no picture size yet: the whole cell
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FitPicture(c.picture, c.cell, false), c.fitted) << c.picture.width << "x" << c.picture.height;
        EXPECT_EQ(FitPicture(c.picture, c.cell, true), c.cell);
    }
}

TEST(PlayOsd, LevelsShowWhatMpvsDo)
{
    const OsdStatus playing{83456, 7200000, false, "x2", false, false};
    const std::string time = "0:01:23.456 / 2:00:00.000";
    Osd osd(1);
    EXPECT_EQ(osd.Compose(playing, 1, 0), OsdFrame{}); // level 1 shows nothing unasked
    osd.Message("Volume 60%", 1000);
    EXPECT_EQ(osd.Compose(playing, 1, 1000).lines, std::vector<std::string>{"Volume 60%"});
    EXPECT_TRUE(osd.Compose(playing, 1, 1000 + Osd::kShowMs).lines.empty()) << "the message stays";
    osd.ShowProgress(5000); // a seek: the time and the bar for a moment
    const OsdFrame seek = osd.Compose(playing, 1, 5000);
    EXPECT_EQ(seek.lines, std::vector<std::string>{time});
    ASSERT_TRUE(seek.bar);
    EXPECT_NEAR(*seek.bar, 83456.0 / 7200000, 1e-9);
    EXPECT_FALSE(seek.labels);
    EXPECT_TRUE(osd.Compose(playing, 4, 9000).labels) << "several tiles are labelled at level 1";

    osd.CycleLevel(10000); // 2: the time always
    EXPECT_EQ(osd.Level(), 2);
    EXPECT_EQ(osd.Compose(playing, 1, 20000).lines, std::vector<std::string>{time});
    EXPECT_FALSE(osd.Compose(playing, 1, 20000).bar);
    osd.CycleLevel(20000); // 3: time, speed and state, and the bar
    const OsdStatus paused{83456, 7200000, false, "x1", true, true};
    const OsdFrame full = osd.Compose(paused, 1, 30000);
    EXPECT_EQ(full.lines, std::vector<std::string>{time + "  x1  paused  muted"});
    EXPECT_TRUE(full.bar);
    // A live stream has no end to seek to: no bar.
    EXPECT_EQ(osd.Compose({5000, 60000, true, "x1", false, false}, 1, 30000).lines,
              std::vector<std::string>{"0:00:05.000 live  x1"});
    EXPECT_FALSE(osd.Compose({5000, 60000, true, "x1", false, false}, 1, 30000).bar);
    osd.CycleLevel(30000); // 0: nothing at all
    osd.Message("Muted", 30000);
    EXPECT_EQ(osd.Compose(paused, 4, 30000), OsdFrame{});
    osd.CycleLevel(40000);
    EXPECT_EQ(osd.Level(), 1);
}

TEST(ToolTime, ClockTextAndParse)
{
    EXPECT_EQ(tools::ClockText(0), "0:00:00.000");
    EXPECT_EQ(tools::ClockText(7200000), "2:00:00.000"); // hours, not 120 minutes
    EXPECT_EQ(tools::ClockText(45296789), "12:34:56.789");
    EXPECT_EQ(tools::ClockText(-1500), "-0:00:01.500");
    EXPECT_EQ(tools::ClockText(INT64_MIN).substr(0, 2), "-2");
    const struct {
        const char *text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"90", 90000},        {"30.5", 30500},     {"1:30", 90000},   {"1:02:03.5", 3723500},
        {"0.0009", 0},        {"61:00", 3660000},  {"1:60", {}},      {"1:75", {}},
        {"1:02:60", {}},      {"", {}},            {"1.", {}},        {"-1", {}},
        {"1:2:3:4", {}},      {"1.5:00", {}},      {"abc", {}},       {"100000001", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tools::ParseClock(c.text), c.ms) << c.text;
}

} // namespace
} // namespace qelvano::play
