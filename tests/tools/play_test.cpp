// qelvano-play as its users run it: headless to the end with a snapshot and the sound
// in a WAV file, its errors and exit codes, and in a real X11 window driven by keys.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

class Play : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::absolute(fs::path("tools_play_test") /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs qelvano-play with the arguments and extra environment; its exit status.
    int Run(const std::vector<std::string> &args, const std::string &environment = "")
    {
        std::string command = "cd '" + dir_.string() + "' && " + environment + " '" QELVANO_PLAY "'";
        for (const std::string &a : args)
            command += " '" + a + "'";
        command += " >out 2>err";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string Err() const
    {
        std::ifstream in(dir_ / "err");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::string Content(const char *name) { return fs::absolute(fs::path("content") / name).string(); }

    fs::path dir_;
};

// ImageMagick's view of a picture file: "WIDTHxHEIGHT", or empty.
std::string Identify(const fs::path &file)
{
    const std::string command = "identify -format '%wx%h' '" + file.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    char text[64] = {};
    if (!pipe || !std::fgets(text, sizeof text, pipe.get()))
        return {};
    return text;
}

TEST_F(Play, HeadlessPlaysToTheEndWithASnapshotAndTheSound)
{
    const std::string recording = Content("mpeg4_long_v2_mp2_24k.qvr");
    ASSERT_EQ(Run({"--headless", "--snapshot-at", "1.5", "snap.bmp", "--audio-out", "sound.wav", recording}), 0)
        << Err();
    EXPECT_EQ(Identify(dir_ / "snap.bmp"), "320x240");
    EXPECT_NE(Err().find("100%"), std::string::npos) << Err();
    ASSERT_TRUE(fs::exists(dir_ / "sound.wav"));
    EXPECT_GT(fs::file_size(dir_ / "sound.wav"), 44u + 24000u); // more than half a second
    EXPECT_EQ(Err().find("no sound device"), std::string::npos) << Err();
}

// Sound that cannot be heard is said so, once; a recording without sound says nothing
// (nor does sound that plays, above).
TEST_F(Play, SaysOnceWhenTheSoundCannotBeHeard)
{
    const std::string says = "no sound device: playing without sound";
    const auto count = [&] {
        const std::string err = Err();
        size_t n = 0;
        for (size_t at = err.find(says); at != std::string::npos; at = err.find(says, at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(Run({"--headless", Content("mpeg4_long_v2_mp2_24k.qvr")}, "QELVANO_AUDIO=none"), 0) << Err();
    EXPECT_EQ(count(), 1u) << Err();
    ASSERT_EQ(Run({"--headless", Content("mpeg4_short_v1.qvr")}, "QELVANO_AUDIO=none"), 0) << Err();
    EXPECT_EQ(count(), 0u) << Err();
}

TEST_F(Play, ErrorsSayWhatIsWrong)
{
    std::ofstream(dir_ / "text.qvr") << std::string(5000, 'x');
    struct Case {
        std::vector<std::string> args;
        std::string environment;
        int status;
        const char *says;
    } cases[] = {
        {{}, "", 1, "no recording given"},
        {{"--bogus", "a.qvr"}, "", 1, "unknown option"},
        {{"--headless", "missing.qvr"}, "", 2, "cannot be read"},
        {{"--headless", "text.qvr"}, "", 3, "not a recording"},
        {{Content("mpeg4_short_v1.qvr")}, "DISPLAY=:97531", 4, "--headless"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(Run(c.args, c.environment), c.status);
        EXPECT_NE(Err().find(c.says), std::string::npos) << Err();
    }
}

// qelvano-play's status line (written to stderr once every 250 ms) as the test reads it:
// "MM:SS.t / MM:SS.t  P%  SPEED[  paused]  N pictures".
struct StatusLine {
    uint32_t positionMs = 0;
    std::string speed;
    uint64_t pictures = 0;
};

std::optional<StatusLine> ParseStatus(const std::string &line)
{
    unsigned minutes = 0, seconds = 0, tenths = 0;
    char speed[16] = {};
    unsigned long long pictures = 0;
    const size_t at = line.rfind("  ", line.find(" pictures"));
    if (std::sscanf(line.c_str(), "%u:%u.%u / %*u:%*u.%*u %*u%% %15s", &minutes, &seconds, &tenths, speed) != 4 ||
        at == std::string::npos || std::sscanf(line.c_str() + at, " %llu pictures", &pictures) != 1)
        return std::nullopt;
    return StatusLine{(minutes * 60 + seconds) * 1000 + tenths * 100, speed, pictures};
}

// The player in a real window: pause holds the picture, a snapshot is written, a step
// shows one picture, the speed keys change the picture rate, an arrow seeks, q quits.
TEST_F(Play, KeysDriveThePlayerInAWindow)
{
    qelvano::test::Xvfb server(1024, 768);
    ASSERT_FALSE(server.Name().empty());
    const std::string display = server.Name();
    std::vector<std::string> args = {QELVANO_PLAY, "--loop", Content("h264_short_v2_12s.qvr")};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"DISPLAY=" + display, "QELVANO_AUDIO=none"};
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QELVANO_PLAY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::unique_ptr<Display, int (*)(Display *)> x(XOpenDisplay(display.c_str()), XCloseDisplay);
    ASSERT_NE(x, nullptr);
    // The player's top-level window, once it is there.
    auto findWindow = [&]() -> Window {
        Window root = DefaultRootWindow(x.get()), parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(x.get(), root, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                char *name = nullptr;
                if (XFetchName(x.get(), children[i], &name) && name) {
                    if (std::string(name) == "qelvano-play")
                        found = children[i];
                    XFree(name);
                }
            }
            XFree(children);
        }
        return found;
    };
    Window window = 0;
    for (int i = 0; i < 200 && !window; ++i) {
        window = findWindow();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(window, 0u) << "no window";
    auto key = [&](KeySym sym) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = x.get();
        e.xkey.window = window;
        e.xkey.root = DefaultRootWindow(x.get());
        e.xkey.keycode = XKeysymToKeycode(x.get(), sym);
        e.xkey.same_screen = True;
        XSendEvent(x.get(), window, True, KeyPressMask, &e);
        XSync(x.get(), False);
    };
    auto centre = [&]() {
        XSync(x.get(), False);
        XImage *image = XGetImage(x.get(), window, 0, 0, 704, 576, AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        if (image) {
            for (int y = 100; y < 500; y += 37)
                for (int xx = 100; xx < 600; xx += 41)
                    pixels.push_back(XGetPixel(image, xx, y));
            XDestroyImage(image);
        }
        return pixels;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto playing1 = centre();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto playing2 = centre();
    EXPECT_NE(playing1, playing2) << "the picture does not move";

    key(XK_space);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto paused1 = centre();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(paused1, centre()) << "the picture moves while paused";

    key(XK_s);
    bool snapshot = false;
    for (int i = 0; i < 100 && !snapshot; ++i) {
        for (const auto &entry : fs::directory_iterator(dir_))
            snapshot = snapshot || entry.path().extension() == ".bmp";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(snapshot) << "no snapshot";

    // The newest status line that satisfies `ok`, waiting for it at most `ms`.
    auto statusWhen = [&](const std::function<bool(const StatusLine &)> &ok, int ms = 5000) {
        std::optional<StatusLine> last;
        for (int waited = 0; waited <= ms; waited += 50) {
            std::istringstream lines(Err());
            for (std::string line; std::getline(lines, line);)
                if (auto parsed = ParseStatus(line))
                    last = parsed;
            if (last && ok(*last))
                return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the status line never satisfied the test; last: " << (last ? last->speed : "none");
        return last;
    };
    auto picturesIn = [&](int ms) {
        const auto before = statusWhen([](const StatusLine &) { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const auto after = statusWhen([&](const StatusLine &s) { return !before || s.pictures >= before->pictures; });
        return before && after ? after->pictures - before->pictures : 0;
    };

    // One picture a step, and none in between.
    key(XK_period);
    auto stepped = statusWhen([](const StatusLine &s) { return s.speed == "step"; });
    ASSERT_TRUE(stepped);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stepped = statusWhen([](const StatusLine &) { return true; });
    key(XK_period);
    const uint64_t next = stepped->pictures + 1;
    EXPECT_TRUE(statusWhen([&](const StatusLine &s) { return s.pictures >= next; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(statusWhen([](const StatusLine &) { return true; })->pictures, next) << "a step shows one picture";

    // A quarter of the speed against four times it: the picture rates differ many times
    // over (sixteen in real time; a loaded machine narrows it, not below two).
    key(XK_BackSpace);
    key(XK_bracketleft);
    key(XK_bracketleft);
    ASSERT_TRUE(statusWhen([](const StatusLine &s) { return s.speed == "1/4"; }));
    const uint64_t slow = picturesIn(2000);
    key(XK_BackSpace);
    key(XK_bracketright);
    key(XK_bracketright);
    ASSERT_TRUE(statusWhen([](const StatusLine &s) { return s.speed == "x4"; }));
    const uint64_t fast = picturesIn(2000);
    EXPECT_GT(fast, 2 * slow) << "x4: " << fast << " pictures in 2 s, 1/4: " << slow;

    // Five seconds on: the position jumps further than playing alone takes it.
    key(XK_BackSpace);
    const auto early = statusWhen([](const StatusLine &s) {
        return s.speed == "x1" && s.positionMs >= 500 && s.positionMs <= 5500;
    }, 20000);
    ASSERT_TRUE(early);
    const auto pressed = std::chrono::steady_clock::now();
    key(XK_Right);
    const auto later = statusWhen([&](const StatusLine &s) { return s.positionMs >= early->positionMs + 4000; });
    ASSERT_TRUE(later);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    EXPECT_GT(int64_t(later->positionMs) - int64_t(early->positionMs), elapsed.count() + 2500)
        << "from " << early->positionMs << " ms to " << later->positionMs << " ms in " << elapsed.count() << " ms";

    key(XK_q);
    int status = -1;
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "q did not quit";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
