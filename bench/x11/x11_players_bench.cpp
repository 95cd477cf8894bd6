// Pictures per second of 16 and 64 players on one X server, each showing 352 x 288
// pictures in a window of its own (the screen tiled, so every window stretches the
// picture), each on a thread of its own and back to back, as decode workers that are
// never held up by decoding would.
//
//   x11_players_bench [seconds per run] [xvideo|plain|both]
//
// Prints, per server and player count: the pictures shown in total and per player each
// second, and the slowest player's rate (a player starved by the others shows there).
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/display_surface.h"
#include "platform/testing.h"
#include "platform/x11/connection.h"
#include "platform/x11/ddraw.h"
#include "platform/x11/window.h"
#include "tests/platform/xvfb.h"

namespace {

using namespace qelvano;
namespace dd = platform::ddraw;

constexpr int kPictureWidth = 352;
constexpr int kPictureHeight = 288;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

struct Planes {
    Planes()
    {
        y.resize(size_t(kPictureWidth) * kPictureHeight);
        u.resize(y.size() / 4);
        v.resize(y.size() / 4);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t(i * 2654435761u >> 24);
        std::memset(u.data(), 90, u.size());
        std::memset(v.data(), 170, v.size());
    }
    std::vector<uint8_t> y, u, v;
};

struct Result {
    double total = 0;
    double slowest = 0;
    int failed = 0;
};

Result Run(platform::x11::Connection &host, int players, double seconds)
{
    const int columns = players <= 16 ? 4 : 8;
    const int rows = (players + columns - 1) / columns;
    const int w = kScreenWidth / columns, h = kScreenHeight / rows;
    ::Display *d = host.XDisplay();
    std::vector<::Window> windows;
    for (int i = 0; i < players; ++i) {
        const ::Window window = XCreateSimpleWindow(d, host.Root(), (i % columns) * w,
                                                    (i / columns) * h, unsigned(w), unsigned(h),
                                                    0, 0, 0);
        XMapWindow(d, window);
        windows.push_back(window);
    }
    XSetInputFocus(d, windows.front(), RevertToParent, CurrentTime);
    XSync(d, False);

    const Planes planes;
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> shown(size_t(players), 0);
    std::atomic<int> failed{0}, ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < players; ++i)
        threads.emplace_back([&, i] {
            display::DisplaySurface surface;
            if (surface.Init(platform::WindowHandle(windows[size_t(i)]), kPictureWidth,
                             kPictureHeight, 0) != 0) {
                ++failed;
                return;
            }
            ++ready;
            go.wait(false);
            long count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (surface.Show(planes.y.data(), planes.u.data(), planes.v.data(),
                                 kPictureWidth, kPictureWidth / 2) != 0) {
                    ++failed;
                    break;
                }
                ++count;
            }
            shown[size_t(i)] = count;
        });
    while (ready.load() + failed.load() < players)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    go = true;
    go.notify_all();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (::Window window : windows)
        XDestroyWindow(d, window);
    XSync(d, False);

    Result result;
    long total = 0;
    long least = shown.empty() ? 0 : *std::min_element(shown.begin(), shown.end());
    for (long n : shown)
        total += n;
    result.total = double(total) / elapsed;
    result.slowest = double(least) / elapsed;
    result.failed = failed.load();
    return result;
}

void Measure(const std::string &label, const std::string &serverName, double seconds)
{
    if (serverName.empty()) {
        std::printf("%-8s  the X server did not start\n", label.c_str());
        return;
    }
    // The library's shared connection opens $DISPLAY at its first use.
    setenv("DISPLAY", serverName.c_str(), 1);
    dd::DisplaySystem *displays = dd::SharedX11DisplaySystem();
    if (!displays) {
        std::printf("%-8s  no connection\n", label.c_str());
        return;
    }
    platform::testing::WindowServiceOverride windowOverride(platform::x11::Windows());
    dd::testing::DisplaySystemOverride displayOverride(*displays);
    platform::x11::Connection host(serverName.c_str());
    for (int players : {1, 16, 64}) {
        const Result r = Run(host, players, seconds);
        std::printf("%-8s %3d players  %8.0f pictures/s in total  %7.1f per player  "
                    "slowest %7.1f%s\n",
                    label.c_str(), players, r.total, r.total / players, r.slowest,
                    r.failed ? "  (some players failed)" : "");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string which = argc > 2 ? argv[2] : "both";
    // One server per process: the library's shared connection stays on the first.
    if (which == "plain") {
        test::Xvfb server(kScreenWidth, kScreenHeight);
        Measure("plain", server.Name(), seconds);
    } else if (which == "xvideo") {
        test::XvServer server(kScreenWidth, kScreenHeight);
        Measure("xvideo", server.Name(), seconds);
    } else {
        // Each kind in a process of its own.
        const std::string self = argv[0];
        const std::string time = std::to_string(seconds);
        for (const char *kind : {"plain", "xvideo"}) {
            const std::string command = self + " " + time + " " + kind;
            if (std::system(command.c_str()) != 0)
                std::printf("%s run failed\n", kind);
        }
    }
    return 0;
}
