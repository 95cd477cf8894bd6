// qelvano-play in a real X11 window (Xvfb, with and without a window manager), driven by
// keys as a user drives it (xdotool) and read back from the screen: the keys, the `s`
// snapshot's name, redraws of a paused window, the kept aspect and the OSD, fullscreen,
// tiles that fit the screen.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb.h"
#include "tests/tools/play_support.h"
#include "tests/tools/test_files.h"
#include "tests/tools/tool_run.h"

namespace qelvano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The colours the OSD draws with (X's gray12 box, white text).
constexpr unsigned long kOsdBox = 0x1F1F1F;

// One X server for a test, with a window manager (openbox) when asked, and the test's
// own connection to it.
class Screen {
public:
    Screen(int width, int height, bool manager, const fs::path &dir) : server_(width, height), dir_(dir)
    {
        if (server_.Name().empty())
            return;
        x_.reset(XOpenDisplay(server_.Name().c_str()));
        if (x_ && manager) {
            wm_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                        std::vector<std::string>{"DISPLAY=" + server_.Name()}, dir_, "openbox.err");
            // Running once it has claimed the root window (EWMH).
            const Atom check = XInternAtom(x_.get(), "_NET_SUPPORTING_WM_CHECK", False);
            for (int i = 0; i < 200 && !HasProperty(DefaultRootWindow(x_.get()), check); ++i)
                Sleep(20ms);
        }
    }
    bool Ready() const { return x_ != nullptr; }
    const std::string &Name() const { return server_.Name(); }
    Display *X() const { return x_.get(); }

    // The player's top-level window, found by its class (below a manager's frame too).
    Window FindPlayer(std::chrono::milliseconds timeout = 5000ms)
    {
        for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
            if (Window w = FindByClass(DefaultRootWindow(x_.get())))
                return w;
            Sleep(25ms);
        }
        return 0;
    }
    Box Geometry(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(x_.get(), w, &a);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(x_.get(), w, DefaultRootWindow(x_.get()), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    // What the screen shows at a point of window w.
    unsigned long Pixel(Window w, int x, int y)
    {
        const Box g = Geometry(w);
        XImage *image = XGetImage(x_.get(), DefaultRootWindow(x_.get()), g.x + x, g.y + y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
        if (image)
            XDestroyImage(image);
        return p;
    }
    // What the screen shows of a box of window w, as pixels row by row.
    std::vector<unsigned long> Pixels(Window w, Box b)
    {
        const Box g = Geometry(w);
        XImage *image = XGetImage(x_.get(), DefaultRootWindow(x_.get()), g.x + b.x, g.y + b.y, unsigned(b.width),
                                  unsigned(b.height), AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        if (image) {
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x)
                    pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
            XDestroyImage(image);
        }
        return pixels;
    }
    void Key(Window w, const char *key)
    {
        RunTool("xdotool", {"key", "--window", std::to_string(w), key}, dir_, "DISPLAY=" + server_.Name());
    }
    void Screenshot(const std::string &name)
    {
        RunTool("import", {"-window", "root", (dir_ / name).string()}, dir_, "DISPLAY=" + server_.Name());
    }

private:
    struct Closer {
        void operator()(Display *d) const { XCloseDisplay(d); }
    };
    bool HasProperty(Window w, Atom property)
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        const bool has = XGetWindowProperty(x_.get(), w, property, 0, 1, False, AnyPropertyType, &type, &format,
                                            &count, &after, &data) == Success &&
                         count > 0;
        if (data)
            XFree(data);
        return has;
    }
    Window FindByClass(Window w)
    {
        XClassHint hint{};
        if (XGetClassHint(x_.get(), w, &hint)) {
            const bool ours = hint.res_name && std::string(hint.res_name) == "qelvano-play";
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (ours)
                return w;
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(x_.get(), w, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i)
                found = FindByClass(children[i]);
            if (children)
                XFree(children);
        }
        return found;
    }

    test::Xvfb server_;
    fs::path dir_;
    std::unique_ptr<Display, Closer> x_;
    std::optional<Child> wm_; // stopped before the server
};

class PlayWindow : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            c = c == '/' ? '_' : c;
        dir_ = fs::absolute(fs::path("tools_play_window_test") / name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    static std::string Content(const char *name) { return fs::absolute(fs::path("content") / name).string(); }
    std::unique_ptr<Child> Start(const Screen &screen, std::vector<std::string> args)
    {
        args.insert(args.begin(), QELVANO_PLAY);
        return std::make_unique<Child>(args, std::vector<std::string>{"DISPLAY=" + screen.Name(), "QELVANO_AUDIO=none"},
                                       dir_, "err");
    }
    std::string Err() const { return FileText(dir_ / "err"); }

    fs::path dir_;
};

// "H:MM:SS.mmm / H:MM:SS.mmm  P%  SPEED[  paused]  N pictures", the status line that
// qelvano-play writes to stderr every 250 ms.
struct StatusLine {
    uint32_t positionMs = 0;
    std::string speed;
    uint64_t pictures = 0;
};

std::optional<StatusLine> ParseStatus(const std::string &line)
{
    unsigned h = 0, m = 0, s = 0, ms = 0;
    char speed[16] = {};
    unsigned long long pictures = 0;
    const size_t at = line.rfind("  ", line.find(" pictures"));
    if (std::sscanf(line.c_str(), "%u:%u:%u.%u / %*u:%*u:%*u.%*u %*u%% %15s", &h, &m, &s, &ms, speed) != 5 ||
        at == std::string::npos || std::sscanf(line.c_str() + at, " %llu pictures", &pictures) != 1)
        return std::nullopt;
    return StatusLine{((h * 60 + m) * 60 + s) * 1000 + ms, speed, pictures};
}

// Every status line of what the player wrote (a terminal's lines end in \r, a file's in \n).
std::vector<StatusLine> StatusLines(std::string err)
{
    std::replace(err.begin(), err.end(), '\r', '\n');
    std::vector<StatusLine> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (auto parsed = ParseStatus(line))
            lines.push_back(*parsed);
    return lines;
}

// The player in a real window: pause holds the picture, `s` writes the picture shown
// under a name that carries its time, a step shows one picture, the speed keys change
// the picture rate, an arrow seeks, q quits.
TEST_F(PlayWindow, KeysDriveThePlayer)
{
    Screen screen(1024, 768, false, dir_);
    ASSERT_TRUE(screen.Ready());
    auto player = Start(screen, {"--loop", Content("h264_short_v2_12s.qvr")});
    const Window window = screen.FindPlayer();
    ASSERT_NE(window, 0u) << "no window: " << Err();
    const Box picture{40, 40, 240, 160};
    Sleep(1500ms);
    const auto playing1 = screen.Pixels(window, picture);
    Sleep(300ms);
    EXPECT_NE(playing1, screen.Pixels(window, picture)) << "the picture does not move";

    screen.Key(window, "space");
    Sleep(400ms);
    const auto paused1 = screen.Pixels(window, picture);
    Sleep(400ms);
    EXPECT_EQ(paused1, screen.Pixels(window, picture)) << "the picture moves while paused";

    // `s`: NAME-MILLISECONDS.bmp, the picture of that time: the same file --snapshot-at
    // writes for it.
    screen.Key(window, "s");
    std::optional<fs::path> snapshot;
    for (int i = 0; i < 100 && !snapshot; ++i, Sleep(20ms))
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.path().extension() == ".bmp")
                snapshot = entry.path();
    ASSERT_TRUE(snapshot) << "no snapshot";
    unsigned shot = 0;
    ASSERT_EQ(std::sscanf(snapshot->filename().c_str(), "h264_short_v2_12s-%8u.bmp", &shot), 1) << *snapshot;
    char time[32];
    std::snprintf(time, sizeof time, "%u.%03u", shot / 1000, shot % 1000);
    const std::string again = (dir_ / "again.bmp").string();
    const ToolOutcome at = RunTool(QELVANO_PLAY, {"--snapshot-at", time, again, Content("h264_short_v2_12s.qvr")}, dir_);
    ASSERT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(ReadBytes(snapshot->string()), ReadBytes(again)) << "the snapshot is not the picture of " << time;

    // The newest status line that satisfies `ok`, waiting for it at most `ms`.
    auto statusWhen = [&](const std::function<bool(const StatusLine &)> &ok, int wait = 5000) {
        std::optional<StatusLine> last;
        for (int waited = 0; waited <= wait; waited += 50) {
            const std::vector<StatusLine> lines = StatusLines(Err());
            if (!lines.empty())
                last = lines.back();
            if (last && ok(*last))
                return last;
            Sleep(50ms);
        }
        ADD_FAILURE() << "the status line never satisfied the test; last: " << (last ? last->speed : "none");
        return last;
    };
    auto picturesIn = [&](std::chrono::milliseconds span) {
        const auto before = statusWhen([](const StatusLine &) { return true; });
        Sleep(span);
        const auto after = statusWhen([&](const StatusLine &s) { return !before || s.pictures >= before->pictures; });
        return before && after ? after->pictures - before->pictures : 0;
    };

    // One picture a step, and none in between.
    screen.Key(window, "period");
    auto stepped = statusWhen([](const StatusLine &s) { return s.speed == "step"; });
    ASSERT_TRUE(stepped);
    Sleep(600ms);
    stepped = statusWhen([](const StatusLine &) { return true; });
    screen.Key(window, "period");
    const uint64_t next = stepped->pictures + 1;
    EXPECT_TRUE(statusWhen([&](const StatusLine &s) { return s.pictures >= next; }));
    Sleep(600ms);
    EXPECT_EQ(statusWhen([](const StatusLine &) { return true; })->pictures, next) << "a step shows one picture";

    // A quarter of the speed against four times it: the picture rates differ many times
    // over (sixteen in real time; a loaded machine narrows it, not below two).
    screen.Key(window, "BackSpace");
    screen.Key(window, "bracketleft");
    screen.Key(window, "bracketleft");
    ASSERT_TRUE(statusWhen([](const StatusLine &s) { return s.speed == "1/4"; }));
    const uint64_t slow = picturesIn(2000ms);
    screen.Key(window, "BackSpace");
    screen.Key(window, "bracketright");
    screen.Key(window, "bracketright");
    ASSERT_TRUE(statusWhen([](const StatusLine &s) { return s.speed == "x4"; }));
    const uint64_t fast = picturesIn(2000ms);
    EXPECT_GT(fast, 2 * slow) << "x4: " << fast << " pictures in 2 s, 1/4: " << slow;

    // Five seconds on: the position jumps further than playing alone takes it.
    screen.Key(window, "BackSpace");
    const auto early = statusWhen(
        [](const StatusLine &s) { return s.speed == "x1" && s.positionMs >= 500 && s.positionMs <= 5500; }, 20000);
    ASSERT_TRUE(early);
    const auto pressed = std::chrono::steady_clock::now();
    screen.Key(window, "Right");
    const auto later = statusWhen([&](const StatusLine &s) { return s.positionMs >= early->positionMs + 4000; });
    ASSERT_TRUE(later);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    EXPECT_GT(int64_t(later->positionMs) - int64_t(early->positionMs), elapsed.count() + 2500)
        << "from " << early->positionMs << " ms to " << later->positionMs << " ms in " << elapsed.count() << " ms";

    screen.Key(window, "q");
    EXPECT_EQ(player->Wait(5000), 0) << "q did not quit: " << Err();
}

// A paused window that another window covered and uncovered shows its picture again.
TEST_P(PlayWindow, ExposeRedrawsAPausedWindow)
{
    Screen screen(1024, 768, GetParam(), dir_);
    ASSERT_TRUE(screen.Ready());
    auto player = Start(screen, {"--osd-level", "0", Content("h264_short_v2_12s.qvr")});
    const Window window = screen.FindPlayer();
    ASSERT_NE(window, 0u) << Err();
    Sleep(1500ms);
    screen.Key(window, "space");
    Sleep(500ms);
    const Box area{20, 20, 280, 200};
    const auto before = screen.Pixels(window, area);
    ASSERT_NE(before, std::vector<unsigned long>(before.size(), 0)) << "no picture before the cover";

    // A white window of the test's own over the picture, left alone by the manager.
    Display *x = screen.X();
    const Box g = screen.Geometry(window);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(x, DefaultScreen(x));
    const Window cover = XCreateWindow(x, DefaultRootWindow(x), g.x, g.y, unsigned(g.width), unsigned(g.height), 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                       &attributes);
    XMapRaised(x, cover);
    XSync(x, False);
    Sleep(300ms);
    EXPECT_EQ(screen.Pixel(window, 100, 100), 0xFFFFFFu) << "the cover is not over the window";
    XDestroyWindow(x, cover);
    XSync(x, False);
    Sleep(700ms);
    EXPECT_EQ(screen.Pixels(window, area), before) << "the uncovered window was not redrawn";
}

// The window keeps the picture's shape (black bars), shows the OSD box and the seek bar
// where expected, and `a` stretches the picture over the bars.
TEST_P(PlayWindow, AspectAndOsd)
{
    Screen screen(1024, 768, GetParam(), dir_);
    ASSERT_TRUE(screen.Ready());
    auto player = Start(screen, {"--osd-level", "3", Content("h264_short_v2_12s.qvr")});
    const Window window = screen.FindPlayer();
    ASSERT_NE(window, 0u) << Err();
    XResizeWindow(screen.X(), window, 800, 400);
    XSync(screen.X(), False);
    Sleep(1500ms);
    screen.Key(window, "space");
    Sleep(500ms);
    screen.Screenshot("letterboxed.png");
    const Box g = screen.Geometry(window);
    ASSERT_EQ(g.width, 800);
    ASSERT_EQ(g.height, 400);
    // 320x240 in 800x400: 533x400 in the middle, bars of 133 on either side.
    for (int x : {5, 60, 125, 680, 790})
        EXPECT_EQ(screen.Pixel(window, x, 200), 0u) << "no black bar at x " << x;
    EXPECT_NE(screen.Pixel(window, 400, 200), 0u) << "no picture in the middle";

    // The OSD's box at the top left: its background around white text.
    const auto box = screen.Pixels(window, {0, 0, 320, 60});
    size_t background = 0, text = 0;
    for (unsigned long p : box) {
        background += p == kOsdBox;
        text += p == 0xFFFFFF;
    }
    EXPECT_GT(background, 2000u) << "no OSD box";
    EXPECT_GT(text, 100u) << "no text in the OSD box";
    // The seek bar along the bottom, over the bars too.
    EXPECT_NE(screen.Pixel(window, 60, 386), 0u) << "no seek bar";

    screen.Key(window, "a");
    Sleep(800ms);
    screen.Screenshot("stretched.png");
    EXPECT_NE(screen.Pixel(window, 60, 200), 0u) << "a did not stretch the picture over the bar";
}

// `f` covers the screen, also without a window manager (then the window does it itself);
// `f` again gives the window back its size.
TEST_P(PlayWindow, Fullscreen)
{
    Screen screen(1024, 768, GetParam(), dir_);
    ASSERT_TRUE(screen.Ready());
    auto player = Start(screen, {Content("h264_short_v2_12s.qvr")});
    const Window window = screen.FindPlayer();
    ASSERT_NE(window, 0u) << Err();
    Sleep(500ms);
    const Box before = screen.Geometry(window);
    screen.Key(window, "f");
    Sleep(800ms);
    const Box full = screen.Geometry(window);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(full.width, 1024);
    EXPECT_EQ(full.height, 768);
    screen.Screenshot("fullscreen.png");
    screen.Key(window, "f");
    Sleep(800ms);
    const Box after = screen.Geometry(window);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
}

INSTANTIATE_TEST_SUITE_P(Manager, PlayWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "openbox" : "none"; });

// Level 1 shows nothing until something changes: a volume key shows the box, a click on
// the seek bar (shown while the pointer moves) seeks there.
TEST_F(PlayWindow, VolumeKeyAndSeekBarClick)
{
    Screen screen(1024, 768, false, dir_);
    ASSERT_TRUE(screen.Ready());
    auto player = Start(screen, {"--loop", Content("mpeg4_long_v1_mp2_32k_12s.qvr")});
    const Window window = screen.FindPlayer();
    ASSERT_NE(window, 0u) << Err();
    Sleep(800ms);
    auto boxPixels = [&] {
        const auto pixels = screen.Pixels(window, {0, 0, 200, 40});
        return std::count(pixels.begin(), pixels.end(), kOsdBox);
    };
    EXPECT_LT(boxPixels(), 50) << "a box before anything changed";
    screen.Key(window, "9");
    Sleep(300ms);
    EXPECT_GT(boxPixels(), 500) << "the volume key shows nothing";
    screen.Screenshot("volume.png");

    // The pointer over the window shows the bar; a click at three quarters seeks to 9 s,
    // where playback goes on at the next key frame (at most a second later).
    const Box g = screen.Geometry(window);
    const std::string display = "DISPLAY=" + screen.Name();
    RunTool("xdotool", {"mousemove", "--window", std::to_string(window), std::to_string(g.width / 2), "100"}, dir_, display);
    Sleep(300ms);
    RunTool("xdotool", {"mousemove", "--window", std::to_string(window), std::to_string(g.width * 3 / 4),
                        std::to_string(g.height - 9), "click", "1"},
            dir_, display);
    bool seeked = false;
    for (int i = 0; i < 60 && !seeked; ++i, Sleep(50ms))
        for (const StatusLine &l : StatusLines(Err()))
            seeked = seeked || (l.positionMs >= 8800 && l.positionMs <= 10800);
    EXPECT_TRUE(seeked) << "the click did not seek to 9 s: " << Err();
}

// Tiles at their pictures' size when the grid fits the screen, scaled down to fit it
// otherwise, each labelled with its file's name; the title names the files.
TEST_F(PlayWindow, TilesFitTheScreen)
{
    const std::string recording = Content("h264_short_v1.qvr");
    const struct {
        int screenWidth, screenHeight;
        int width, height; // of the window
    } cases[] = {{1280, 1024, 640, 480}, {640, 480, 576, 432}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
        Screen screen(c.screenWidth, c.screenHeight, false, dir_);
        ASSERT_TRUE(screen.Ready());
        auto player = Start(screen, {"--loop", recording, recording, recording, recording});
        const Window window = screen.FindPlayer();
        ASSERT_NE(window, 0u) << Err();
        Sleep(1000ms);
        const Box g = screen.Geometry(window);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        char *name = nullptr;
        ASSERT_TRUE(XFetchName(screen.X(), window, &name));
        EXPECT_STREQ(name, "h264_short_v1.qvr, h264_short_v1.qvr, h264_short_v1.qvr, h264_short_v1.qvr");
        XFree(name);
        // A label box in each tile's bottom left corner.
        for (int tile = 0; tile < 4; ++tile) {
            const Box label{(tile % 2) * g.width / 2 + 2, (tile / 2 + 1) * g.height / 2 - 40, 60, 36};
            const auto pixels = screen.Pixels(window, label);
            EXPECT_GT(std::count(pixels.begin(), pixels.end(), kOsdBox), 200) << "no label in tile " << tile;
        }
        screen.Screenshot("tiles-" + std::to_string(c.screenWidth) + ".png");
    }
}

} // namespace
} // namespace qelvano::testing
