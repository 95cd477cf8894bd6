// What presenting a 704 x 576 picture costs beyond the colour conversion, and what it
// costs on a real X server (display_convert_bench sets the conversion beside others').
//
//   Conversion/N         the conversion alone of separate planes with padded strides
//                        into a plain buffer in colour space N (what Show converts into)
//   ShowVirtual/...      DisplaySurface::Show on the virtual device, RGB32 primary without
//                        FOURCC (colour space 64), the window the picture's size:
//                        planes/0 contiguous as XviD takes them, planes/1 separate planes
//                        with padded strides as a decoder gives them; draw/1 the device
//                        copies the pixels onto its screen, draw/0 it leaves them (as a
//                        hardware blitter would take that work)
//   ShowX11/...          Show on x11 under Xvfb: stretch/0 1:1, stretch/1 stretched to
//                        1024 x 768; paced/0 back to back, paced/1 10 ms between pictures
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

#include "display/display_surface.h"
#include "display/picture_converter.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "platform/x11/connection.h"
#include "platform/x11/ddraw.h"
#include "platform/x11/window.h"
#include "tests/platform/xvfb.h"

namespace {

using namespace qelvano;
namespace dd = platform::ddraw;

constexpr int kWidth = 704;
constexpr int kHeight = 576;

// One picture in both layouts: contiguous (Y, V, U, rows `width` apart) and separate
// planes with a padded stride.
struct Picture {
    Picture()
    {
        packed.resize(size_t(kWidth) * kHeight * 3 / 2);
        for (size_t i = 0; i < packed.size(); ++i)
            packed[i] = uint8_t(i * 2654435761u >> 24);
        y = packed.data();
        v = y + kWidth * kHeight;
        u = v + kWidth / 2 * kHeight / 2;
        yPlane.resize(size_t(stride) * kHeight);
        uPlane.resize(size_t(stride / 2) * kHeight / 2);
        vPlane.resize(uPlane.size());
        for (int row = 0; row < kHeight; ++row)
            std::memcpy(&yPlane[size_t(row) * stride], y + row * kWidth, kWidth);
        for (int row = 0; row < kHeight / 2; ++row) {
            std::memcpy(&uPlane[size_t(row) * stride / 2], u + row * kWidth / 2, kWidth / 2);
            std::memcpy(&vPlane[size_t(row) * stride / 2], v + row * kWidth / 2, kWidth / 2);
        }
    }

    int Show(display::DisplaySurface &surface, bool separate) const
    {
        if (separate)
            return surface.Show(yPlane.data(), uPlane.data(), vPlane.data(), stride, stride / 2);
        return surface.Show(y, u, v, kWidth, kWidth / 2);
    }

    static constexpr int stride = kWidth + 64;
    std::vector<uint8_t> packed;
    const uint8_t *y, *u, *v;
    std::vector<uint8_t> yPlane, uPlane, vPlane;
};

const Picture &ThePicture()
{
    static const Picture picture;
    return picture;
}

void Conversion(benchmark::State &state)
{
    const int colourSpace = int(state.range(0));
    const int bytes = colourSpace == display::kColourRgb32 ? 4
                      : colourSpace == display::kColourRgb24 ? 3
                      : colourSpace == display::kColourYV12 ? 1
                                                            : 2;
    const int pitch = kWidth * bytes;
    std::vector<uint8_t> out(size_t(pitch) * kHeight * 2);
    const Picture &picture = ThePicture();
    const display::PictureConverter converter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter.Convert(picture.yPlane.data(), picture.uPlane.data(),
                                                   picture.vPlane.data(), Picture::stride,
                                                   Picture::stride / 2, kWidth, kHeight, out.data(),
                                                   pitch, colourSpace));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Conversion)->Arg(display::kColourRgb32)->Unit(benchmark::kMicrosecond);

void ShowVirtual(benchmark::State &state)
{
    const bool separate = state.range(0) != 0;
    platform::testing::ScopedVirtualWindows windows;
    dd::VirtualDisplaySystem displays(*windows);
    dd::testing::DisplaySystemOverride displayOverride(displays);
    dd::VirtualDeviceConfig config;
    config.offscreenYV12 = false;
    config.offscreenYUY2 = false;
    config.drawPixels = state.range(1) != 0;
    displays.Configure(config);
    const platform::WindowHandle window =
        windows->CreateWindow({100, 100, 100 + kWidth, 100 + kHeight});
    windows->FocusWindow(window);
    display::DisplaySurface surface;
    if (surface.Init(window, kWidth, kHeight, 0) != 0 ||
        surface.ColourSpace() != display::kColourRgb32) {
        state.SkipWithError("no RGB32 picture surface");
        return;
    }
    const Picture &picture = ThePicture();
    for (auto _ : state)
        if (picture.Show(surface, separate) != 0) {
            state.SkipWithError("Show failed");
            break;
        }
}
BENCHMARK(ShowVirtual)
    ->ArgNames({"planes", "draw"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

void ShowX11(benchmark::State &state)
{
    static std::unique_ptr<test::Xvfb> server;
    if (!server) {
        server = std::make_unique<test::Xvfb>(1280, 1024);
        if (!server->Name().empty())
            setenv("DISPLAY", server->Name().c_str(), 1);
    }
    dd::DisplaySystem *displays = server->Name().empty() ? nullptr : dd::SharedX11DisplaySystem();
    if (!displays) {
        state.SkipWithError("no X server");
        return;
    }
    platform::testing::WindowServiceOverride windowOverride(platform::x11::Windows());
    dd::testing::DisplaySystemOverride displayOverride(*displays);
    platform::x11::Connection host(server->Name().c_str());
    const bool stretch = state.range(0) != 0;
    const int w = stretch ? 1024 : kWidth, h = stretch ? 768 : kHeight;
    ::Display *d = host.XDisplay();
    const ::Window window = XCreateSimpleWindow(d, host.Root(), 0, 0, unsigned(w), unsigned(h), 0, 0, 0);
    XMapWindow(d, window);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    {
        display::DisplaySurface surface;
        if (surface.Init(platform::WindowHandle(window), kWidth, kHeight, 0) != 0) {
            state.SkipWithError("Init failed");
        } else {
            const Picture &picture = ThePicture();
            const bool paced = state.range(1) != 0;
            for (auto _ : state) {
                if (picture.Show(surface, true) != 0) {
                    state.SkipWithError("Show failed");
                    break;
                }
                if (paced) {
                    // The next picture comes 10 ms later (100 pictures a second at most):
                    // the time the decode worker spends in Show, without what the server
                    // does meanwhile.
                    state.PauseTiming();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    state.ResumeTiming();
                }
            }
        }
    }
    XDestroyWindow(d, window);
    XSync(d, False);
}
BENCHMARK(ShowX11)
    ->ArgNames({"stretch", "paced"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
