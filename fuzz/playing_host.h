// What the targets that play need around the library: a window on the virtual window
// service that receives the end message, and a decode callback that reads every plane of
// every picture and every sound frame it is given (so that the sanitizers see a buffer
// that is smaller than its announced size) and counts them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window.h"

namespace qelvano::fuzz {

constexpr uint32_t kEndMessage = 0x8123;

// Stops the process with `what` when `condition` does not hold: a finding.
void Require(bool condition, const char *what);

// What both playing sessions do to their port between pictures or pieces of input.
enum class Control : uint8_t {
    pause,
    resume,
    fast,
    slow,
    oneByOne,
    play,     // Play again (back to normal speed)
    stopPlay, // Stop, then Play
    soundOn,
    soundOff,
    volume,       // value: the volume
    region,       // value: the source region's place (low, high four bits), bit 0 on or off
    snapshot,
    queries,      // size, position, queued frames, played time
    queueReserve, // value: the reserve
};

// Carries out `control` on `port`. Bit 0 of `options` plays into the host's window
// (otherwise callback only).
void RunControl(int32_t port, Control control, uint32_t value, uint8_t options);

class PlayingHost {
public:
    // The process's host: its window lives as long as the process.
    static PlayingHost &Get();

    platform::WindowHandle Window() const { return window_; }
    // The window a session plays into: the host's with bit 0 of `options`, else none.
    platform::WindowHandle PlayWindow(uint8_t options) const { return (options & 1) ? window_ : 0; }

    static void Callback(int32_t port, int32_t kind, void *info, int32_t user);

    uint32_t Pictures() const { return pictures_.load(std::memory_order_relaxed); }
    bool Ended();
    // Forgets the end messages of the input before.
    void Reset();

    // Waits until `pictures` pictures have arrived in all, the end message has come, or
    // `ms` milliseconds have passed.
    void WaitForPictures(uint32_t pictures, uint32_t ms);
    void WaitForEnd(uint32_t ms);

private:
    PlayingHost();

    platform::WindowHandle window_ = 0;
    std::atomic<uint32_t> pictures_{0};
    std::atomic<uint32_t> sounds_{0};
};

} // namespace qelvano::fuzz
