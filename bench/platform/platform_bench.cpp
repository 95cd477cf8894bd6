// Costs of the platform services the players use per frame:
// - a frame message posted to a worker and taken by it (the engine to its decode worker);
// - a semaphore signal that wakes a waiting thread (the frame queue to the engine thread);
// - the millisecond clock and the bounded waits on the real clock (the pacing waits and
//   time-outs of the players), which also look whether a manual test clock is installed;
// - MonitorFromWindow and the destination rectangle (client rect, client-to-screen), which
//   the display asks for with every picture, on the virtual and the x11 backend (against an
//   Xvfb of its own).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "platform/virtual/window.h"
#include "platform/x11/window.h"
#include "tests/platform/xvfb.h"

namespace qelvano::platform {
namespace {

constexpr uint32_t kFrameMessage = 1000;

// Post to a worker that echoes each message back: one round trip per iteration.
void BM_ThreadMessageRoundTrip(benchmark::State &state)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    auto worker = Thread::Create(
        [self] {
            ThreadMessage message;
            while (GetMessage(message) == GetMessageResult::message)
                PostThreadMessage(self, message.message, message.first, message.second);
        },
        {.messageQueue = true});
    ThreadMessage reply;
    for (auto _ : state) {
        PostThreadMessage(worker->Id(), kFrameMessage, 1, 0);
        GetMessage(reply);
    }
    PostThreadMessage(worker->Id(), kQuitMessage, 0, 0);
    worker->Wait();
    CloseMessageQueue();
}
BENCHMARK(BM_ThreadMessageRoundTrip)->UseRealTime();

// Posting and taking on one thread: the queue's own cost without a thread switch.
void BM_ThreadMessagePostGet(benchmark::State &state)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    ThreadMessage message;
    for (auto _ : state) {
        PostThreadMessage(self, kFrameMessage, 1, 0);
        PeekMessage(message, true);
    }
    CloseMessageQueue();
}
BENCHMARK(BM_ThreadMessagePostGet);

void BM_SemaphorePingPong(benchmark::State &state)
{
    Semaphore ping(0, 500), pong(0, 500);
    std::atomic<bool> run{true};
    auto partner = Thread::Create([&] {
        while (ping.Wait() && run.load())
            pong.Signal();
    });
    for (auto _ : state) {
        ping.Signal();
        pong.Wait();
    }
    run = false;
    ping.Signal();
    partner->Wait();
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

// The same hand-over with a bounded wait on each side, as the pacing waits use.
void BM_SemaphoreBoundedPingPong(benchmark::State &state)
{
    Semaphore ping(0, 500), pong(0, 500);
    std::atomic<bool> run{true};
    auto partner = Thread::Create([&] {
        while (run.load())
            if (ping.Wait(1000) && run.load())
                pong.Signal();
    });
    for (auto _ : state) {
        ping.Signal();
        pong.Wait(1000);
    }
    run = false;
    ping.Signal();
    partner->Wait();
}
BENCHMARK(BM_SemaphoreBoundedPingPong)->UseRealTime();

void BM_Milliseconds(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Milliseconds());
}
BENCHMARK(BM_Milliseconds);

// A bounded wait that finds its count at once: the cost of the wait's set-up alone.
void BM_SemaphoreBoundedWaitReady(benchmark::State &state)
{
    Semaphore semaphore(0, 1);
    for (auto _ : state) {
        semaphore.Signal();
        semaphore.Wait(1000);
    }
}
BENCHMARK(BM_SemaphoreBoundedWaitReady);

void BM_ThreadMessageBoundedGet(benchmark::State &state)
{
    EnsureMessageQueue();
    const ThreadId self = CurrentThreadId();
    ThreadMessage message;
    for (auto _ : state) {
        PostThreadMessage(self, kFrameMessage, 1, 0);
        GetMessage(message, 1000);
    }
    CloseMessageQueue();
}
BENCHMARK(BM_ThreadMessageBoundedGet);

// What the display asks of the window service for each picture.
void PerPicture(benchmark::State &state, WindowService &windows, WindowHandle window)
{
    for (auto _ : state) {
        MonitorHandle monitor = windows.MonitorFromWindow(window);
        Rect client;
        windows.GetClientRect(window, client);
        Point origin;
        windows.ClientToScreen(window, origin);
        benchmark::DoNotOptimize(monitor);
        benchmark::DoNotOptimize(origin);
    }
}

void BM_VirtualPerPicture(benchmark::State &state)
{
    VirtualWindowService windows;
    const WindowHandle window = windows.CreateWindow({100, 100, 740, 580});
    PerPicture(state, windows, window);
}
BENCHMARK(BM_VirtualPerPicture);

struct X11Host {
    test::Xvfb server;
    ::Display *display = nullptr;
    ::Window window = 0;

    X11Host()
    {
        if (server.Name().empty())
            return;
        setenv("DISPLAY", server.Name().c_str(), 1);
        display = XOpenDisplay(server.Name().c_str());
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 640, 480, 0,
                                     0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~X11Host()
    {
        if (display)
            XCloseDisplay(display);
    }
};

X11Host &Host()
{
    static X11Host host;
    return host;
}

void BM_X11PerPicture(benchmark::State &state)
{
    X11Host &host = Host();
    if (!host.window || !x11::DisplayAvailable()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    PerPicture(state, x11::Windows(), host.window);
}
BENCHMARK(BM_X11PerPicture)->UseRealTime();

void BM_X11MonitorFromWindow(benchmark::State &state)
{
    X11Host &host = Host();
    if (!host.window || !x11::DisplayAvailable()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(x11::Windows().MonitorFromWindow(host.window));
}
BENCHMARK(BM_X11MonitorFromWindow)->UseRealTime();

void BM_X11PostMessage(benchmark::State &state)
{
    X11Host &host = Host();
    if (!host.window || !x11::DisplayAvailable()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state)
        x11::Windows().PostMessage(host.window, 0x8000, 1, 1);
    // The host reads what arrived, so that the server holds nothing for it.
    XSync(host.display, True);
}
BENCHMARK(BM_X11PostMessage)->UseRealTime()->Iterations(20000);

} // namespace
} // namespace qelvano::platform

BENCHMARK_MAIN();
