// The virtual window service: in-process windows and monitors that tests and headless
// hosts create, move, resize, destroy and focus. Messages posted to a window are kept in
// order and can be read back. Every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/window.h"

namespace qelvano::platform {

// The frame around a window's client area, in pixels on each side.
struct FrameInsets {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct PostedMessage {
    uint32_t message = 0;
    uintptr_t first = 0;
    intptr_t second = 0;

    bool operator==(const PostedMessage &) const = default;
};

class VirtualWindowService final : public WindowService {
public:
    // How many messages a window keeps before posts to it fail.
    static constexpr size_t kDefaultMessageLimit = 10000;

    // Starts with one primary monitor of 1920 x 1080 at the origin, named "VIRTUAL-0",
    // no windows and no foreground window.
    VirtualWindowService();

    // WindowService
    bool PostMessage(WindowHandle window, uint32_t message, uintptr_t first,
                     intptr_t second) override;
    bool IsWindow(WindowHandle window) override;
    bool GetClientRect(WindowHandle window, Rect &rect) override;
    bool ClientToScreen(WindowHandle window, Point &point) override;
    bool GetWindowRect(WindowHandle window, Rect &rect) override;
    MonitorHandle MonitorFromWindow(WindowHandle window) override;
    bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo &info) override;
    std::vector<MonitorHandle> Monitors() override;
    Point ScreenSize() override;
    // True while a window is the foreground window (see FocusWindow).
    bool ScreenDrawable() override;

    // Windows. `client` is the client area in screen coordinates; the window rectangle is
    // the client area grown by `frame`. Returns the new window's handle (never 0).
    WindowHandle CreateWindow(const Rect &client, const FrameInsets &frame = {});
    // Forgets the window and its kept messages; it stops being the foreground window.
    bool DestroyWindow(WindowHandle window);
    // Moves the client area's top left corner to `origin` (screen coordinates).
    bool MoveWindow(WindowHandle window, Point origin);
    // Changes the client area's size, keeping its top left corner.
    bool ResizeWindow(WindowHandle window, int32_t width, int32_t height);
    // Makes the window the foreground window; 0 leaves no foreground window.
    bool FocusWindow(WindowHandle window);
    // The foreground window, or 0.
    WindowHandle ForegroundWindow();

    // Monitors. A monitor added or set as primary takes the flag from the others.
    MonitorHandle AddMonitor(const MonitorInfo &info);
    bool SetMonitor(MonitorHandle monitor, const MonitorInfo &info);
    bool RemoveMonitor(MonitorHandle monitor);

    // Posted messages, oldest first. Messages() leaves them kept; TakeMessages() empties
    // the window's list. Both are empty for a window that does not exist.
    std::vector<PostedMessage> Messages(WindowHandle window);
    std::vector<PostedMessage> TakeMessages(WindowHandle window);
    // Waits until the window keeps at least `count` messages, at most `timeoutMs`
    // milliseconds of real time, also under a manual test clock (it is a test's bound on
    // what it waits to see, not a wait of the library). False on time-out or when the
    // window does not exist (or goes away).
    bool WaitForMessages(WindowHandle window, size_t count, uint32_t timeoutMs);
    // Posts to a window that keeps `limit` messages fail (a full message queue).
    void SetMessageLimit(size_t limit);

private:
    struct Window {
        Rect client; // in screen coordinates
        FrameInsets frame;
        std::vector<PostedMessage> messages;
    };

    static Rect WindowRect(const Window &window);
    MonitorHandle PrimaryLocked() const;

    std::mutex lock_;
    std::condition_variable posted_;
    std::map<WindowHandle, Window> windows_;
    std::map<MonitorHandle, MonitorInfo> monitors_;
    WindowHandle nextWindow_ = 0x400001;
    MonitorHandle nextMonitor_ = 0x10001;
    WindowHandle foreground_ = 0;
    size_t messageLimit_ = kDefaultMessageLimit;
};

} // namespace qelvano::platform
