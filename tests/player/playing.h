// A host for playback tests: virtual windows and display, one window in front, and a
// decode callback that records every picture and sound frame it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ddraw.h"
#include "platform/testing.h"
#include "platform/virtual/ddraw.h"
#include "qelvano/qelvano.h"

namespace qelvano::testing {

struct Picture {
    uint32_t timestamp = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t yStride = 0;
    int32_t uvStride = 0;
    uint32_t lumaSum = 0; // of the first line, to tell pictures apart
    uint64_t planeHash = 0; // of the visible bytes of all three planes, when asked for
    std::vector<uint8_t> planes; // the visible bytes, Y, U, V packed, when asked for
    std::chrono::steady_clock::time_point arrival;
};

struct Sound {
    uint32_t timestamp = 0;
    int32_t length = 0;
};

// What one port's callback has seen. Register with Callback() and the index from Add().
class CallbackLog {
public:
    std::vector<Picture> Pictures()
    {
        std::lock_guard g(lock_);
        return pictures_;
    }
    std::vector<Sound> Sounds()
    {
        std::lock_guard g(lock_);
        return sounds_;
    }
    size_t PictureCount()
    {
        std::lock_guard g(lock_);
        return pictures_.size();
    }
    // Waits (real time) until at least n pictures have arrived.
    bool WaitForPictures(size_t n, int ms = 60000)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pictures_.size() >= n; });
    }
    // Set before playing: every picture's planeHash is computed, or its planes kept.
    std::atomic<bool> hashPlanes{false};
    std::atomic<bool> keepPlanes{false};
    // Called inside the callback, on the worker, with the lock not held.
    std::function<void(const Picture &)> onPicture;

    static void Callback(int32_t port, int32_t kind, void *info, int32_t user);

private:
    void Take(int32_t kind, void *info);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    std::vector<Sound> sounds_;
};

// The planeHash of a 4:2:0 picture: its visible bytes, Y, then U, then V.
uint64_t PictureHash(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width,
                     int32_t height, int32_t yStride, int32_t uvStride);

// The registry the callback's user value indexes (tests own the logs).
CallbackLog *&CallbackSlot(int32_t user);

class PlayingHost {
public:
    PlayingHost();
    ~PlayingHost();

    platform::WindowHandle window = 0;
    platform::testing::ScopedVirtualWindows windows;
    platform::ddraw::VirtualDisplaySystem display{*windows};
    platform::ddraw::testing::DisplaySystemOverride displayOverride{display};
    CallbackLog log;
    int32_t user = 0;
};

// The manual clock, moved on to the next wait's end whenever a thread waits on it: a
// playback at any speed goes through every wait its pacing makes, in order, without
// waiting for them in real time. For tests of what is played, not of when. Construct it
// before the library's threads start (see ManualClock).
class RunningClock {
public:
    RunningClock() : driver_([this] { Run(); }) {}
    ~RunningClock()
    {
        stop_ = true;
        driver_.join();
    }
    RunningClock(const RunningClock &) = delete;
    RunningClock &operator=(const RunningClock &) = delete;

private:
    void Run()
    {
        while (!stop_)
            if (clock_.WaitForSleepers(1, 5))
                clock_.AdvanceToNextWait();
    }

    platform::testing::ManualClock clock_;
    std::atomic<bool> stop_{false};
    std::thread driver_; // last: started once the clock is there
};

// Waits (real time) until `done` holds, polling every millisecond.
bool WaitUntil(const std::function<bool()> &done, int ms = 60000);

} // namespace qelvano::testing
