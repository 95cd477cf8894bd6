/*
 * Keeps a desktop of windows and monitors in memory and answers window queries from it. Windows
 * and monitors live in maps under one lock, found by handles that count up; 0 stands for none.
 * Posted messages queue on their window until taken, and posting or destroying a window wakes
 * threads in WaitForMessages. The primary monitor is looked up when needed, so queries keep
 * working after monitors are changed or removed.
 */
#include "platform/virtual/window.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace qelvano::platform {

VirtualWindowService::VirtualWindowService()
{
    MonitorInfo primary;
    primary.area = {0, 0, 1920, 1080};
    primary.workArea = primary.area;
    primary.primary = true;
    primary.name = "VIRTUAL-0";
    monitors_.emplace(nextMonitor_++, primary);
}

// Windows are stored by client area, and the frame is added outward: client {100, 100, 740, 580}
// with insets of 8, 31, 8 and 8 gives {92, 69, 748, 588}.
Rect VirtualWindowService::WindowRect(const Window &window)
{
    return {window.client.left - window.frame.left, window.client.top - window.frame.top,
            window.client.right + window.frame.right,
            window.client.bottom + window.frame.bottom};
}

// The caller must hold lock_. When no monitor is flagged, the first in the map stands in, and 0
// means there are none.
MonitorHandle VirtualWindowService::PrimaryLocked() const
{
    for (const auto &[handle, info] : monitors_)
        if (info.primary)
            return handle;
    return monitors_.empty() ? 0 : monitors_.begin()->first;
}

bool VirtualWindowService::PostMessage(WindowHandle window, uint32_t message,
                                       uintptr_t first, intptr_t second)
{
    {
        std::lock_guard guard(lock_);
        auto it = windows_.find(window);
        // A full queue refuses the message and keeps the older ones.
        if (it == windows_.end() || it->second.messages.size() >= messageLimit_)
            return false;
        it->second.messages.push_back({message, first, second});
    }
    // All waiters are woken, since they may be waiting on different windows or counts; each checks
    // its own condition again.
    posted_.notify_all();
    return true;
}

bool VirtualWindowService::IsWindow(WindowHandle window)
{
    std::lock_guard guard(lock_);
    return windows_.contains(window);
}

bool VirtualWindowService::GetClientRect(WindowHandle window, Rect &rect)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return false;
    // In the window's own coordinates, so the corner is always 0, 0; ClientToScreen adds the
    // position on the desktop.
    rect = {0, 0, it->second.client.Width(), it->second.client.Height()};
    return true;
}

bool VirtualWindowService::ClientToScreen(WindowHandle window, Point &point)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return false;
    point.x += it->second.client.left;
    point.y += it->second.client.top;
    return true;
}

bool VirtualWindowService::GetWindowRect(WindowHandle window, Rect &rect)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return false;
    rect = WindowRect(it->second);
    return true;
}

// Picks the monitor that shows most of the window, frame included. With monitors meeting at x =
// 1920, a window from 1800 to 2200 has 120 columns on the left one and 280 on the right, so the
// right one wins.
MonitorHandle VirtualWindowService::MonitorFromWindow(WindowHandle window)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return 0;
    const Rect rect = WindowRect(it->second);
    MonitorHandle best = 0;
    int64_t bestArea = 0;
    for (const auto &[handle, info] : monitors_) {
        const int64_t area = OverlapArea(rect, info.area);
        // On a tie the monitor earlier in the map is kept.
        if (area > bestArea) {
            best = handle;
            bestArea = area;
        }
    }
    // A window that overlaps no monitor, or has no area, belongs to the primary.
    return best ? best : PrimaryLocked();
}

bool VirtualWindowService::GetMonitorInfo(MonitorHandle monitor, MonitorInfo &info)
{
    std::lock_guard guard(lock_);
    auto it = monitors_.find(monitor);
    if (it == monitors_.end())
        return false;
    info = it->second;
    return true;
}

// The primary comes first and the others follow in map order.
std::vector<MonitorHandle> VirtualWindowService::Monitors()
{
    std::lock_guard guard(lock_);
    std::vector<MonitorHandle> result;
    const MonitorHandle primary = PrimaryLocked();
    if (primary)
        result.push_back(primary);
    for (const auto &entry : monitors_)
        if (entry.first != primary)
            result.push_back(entry.first);
    return result;
}

Point VirtualWindowService::ScreenSize()
{
    std::lock_guard guard(lock_);
    auto it = monitors_.find(PrimaryLocked());
    // With no monitors the handle is 0 and the size is 0 by 0.
    if (it == monitors_.end())
        return {};
    return {it->second.area.Width(), it->second.area.Height()};
}

WindowHandle VirtualWindowService::ForegroundWindow()
{
    std::lock_guard guard(lock_);
    return foreground_;
}

bool VirtualWindowService::ScreenDrawable()
{
    // ForegroundWindow takes lock_ itself, so it must not be held here. The screen counts as
    // drawable while some window has the focus.
    return ForegroundWindow() != 0;
}

// The new window does not get the focus; FocusWindow has to be called for that.
WindowHandle VirtualWindowService::CreateWindow(const Rect &client, const FrameInsets &frame)
{
    std::lock_guard guard(lock_);
    const WindowHandle handle = nextWindow_++;
    windows_.emplace(handle, Window{client, frame, {}});
    return handle;
}

bool VirtualWindowService::DestroyWindow(WindowHandle window)
{
    {
        std::lock_guard guard(lock_);
        if (!windows_.erase(window))
            return false;
        // Cleared so that ForegroundWindow does not return the handle of a window that is gone.
        if (foreground_ == window)
            foreground_ = 0;
    }
    posted_.notify_all(); // waiters on this window give up
    return true;
}

bool VirtualWindowService::MoveWindow(WindowHandle window, Point origin)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return false;
    Rect &client = it->second.client;
    // The origin is that of the client area, not of the frame. The size is kept: {10, 10, 110, 60}
    // moved to 200, 300 becomes {200, 300, 300, 350}.
    client = {origin.x, origin.y, origin.x + client.Width(), origin.y + client.Height()};
    return true;
}

bool VirtualWindowService::ResizeWindow(WindowHandle window, int32_t width, int32_t height)
{
    // Zero sizes are allowed. The top left corner stays in place.
    if (width < 0 || height < 0)
        return false;
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return false;
    Rect &client = it->second.client;
    client.right = client.left + width;
    client.bottom = client.top + height;
    return true;
}

bool VirtualWindowService::FocusWindow(WindowHandle window)
{
    std::lock_guard guard(lock_);
    // Passing 0 takes the focus from every window, after which ScreenDrawable is false.
    if (window && !windows_.contains(window))
        return false;
    foreground_ = window;
    return true;
}

MonitorHandle VirtualWindowService::AddMonitor(const MonitorInfo &info)
{
    std::lock_guard guard(lock_);
    // A new primary takes the flag from the others, so at most one monitor carries it.
    if (info.primary)
        for (auto &entry : monitors_)
            entry.second.primary = false;
    const MonitorHandle handle = nextMonitor_++;
    monitors_.emplace(handle, info);
    return handle;
}

bool VirtualWindowService::SetMonitor(MonitorHandle monitor, const MonitorInfo &info)
{
    std::lock_guard guard(lock_);
    auto it = monitors_.find(monitor);
    if (it == monitors_.end())
        return false;
    // Flags are cleared before the new data is stored; the other way round, this monitor would
    // lose the flag it was just given.
    if (info.primary)
        for (auto &entry : monitors_)
            entry.second.primary = false;
    it->second = info;
    return true;
}

// Removing the primary moves the flag to no other monitor; PrimaryLocked then falls back to the
// first one left.
bool VirtualWindowService::RemoveMonitor(MonitorHandle monitor)
{
    std::lock_guard guard(lock_);
    return monitors_.erase(monitor) > 0;
}

// Returns a copy, so the messages stay queued and still count towards the limit.
std::vector<PostedMessage> VirtualWindowService::Messages(WindowHandle window)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    return it == windows_.end() ? std::vector<PostedMessage>() : it->second.messages;
}

std::vector<PostedMessage> VirtualWindowService::TakeMessages(WindowHandle window)
{
    std::lock_guard guard(lock_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return {};
    // Empties the queue in the same step, which makes room for new messages.
    return std::exchange(it->second.messages, {});
}

bool VirtualWindowService::WaitForMessages(WindowHandle window, size_t count,
                                           uint32_t timeoutMs)
{
    std::unique_lock guard(lock_);
    bool gone = false;
    // The condition runs under lock_ and is tested before any waiting, so a timeout of 0 is a
    // plain check. A destroyed window ends the wait early and gives false, like a timeout. The
    // messages stay in the queue.
    const bool reached = posted_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = windows_.find(window);
        gone = it == windows_.end();
        return gone || it->second.messages.size() >= count;
    });
    return reached && !gone;
}

void VirtualWindowService::SetMessageLimit(size_t limit)
{
    std::lock_guard guard(lock_);
    // Applies to later posts only; a queue already longer than the new limit is not cut.
    messageLimit_ = limit;
}

} // namespace qelvano::platform
