// The presentation clock by which the decode worker paces its pictures: anchored to a
// reading of the millisecond clock and a frame timestamp, it says how long to wait before
// a picture is presented under the play state.
#pragma once

#include <cstdint>

namespace qelvano::engine {

// Fixed wait before each picture in a slow or fast play state; 0 for the others.
constexpr uint32_t FixedWaitMs(int32_t playState)
{
    switch (playState) {
    case 3: return 640;
    case 4: return 320;
    case 5: return 160;
    case 6: return 80;
    case 8: return 20;
    case 9: return 10;
    case 10: return 5;
    case 11: return 1;
    default: return 0;
    }
}

class PresentationClock final {
public:
    // A jump of the stream by this much either way re-anchors the clock.
    static constexpr int32_t kJumpMs = 4000;
    // The wait taken instead of a forward jump's whole distance.
    static constexpr uint32_t kJumpWaitMs = 35;

    // The pacing step for a picture of `timestamp` at clock reading `now`: the
    // milliseconds to wait before presenting it. `resync` (the decoder's clockResync)
    // is cleared when it is used and set when the stream jumped; `frameResync` is the
    // frame node's resync flag.
    uint32_t Step(uint32_t timestamp, uint32_t now, int32_t playState, bool frameResync,
                  bool &resync)
    {
        if (resync || !anchored_ || frameResync) {
            resync = false;
            anchored_ = true;
            clockBase_ = now;
            tsBase_ = timestamp;
            ++anchorings_;
            return 0;
        }
        if (playState != 7)
            return FixedWaitMs(playState);
        const int32_t d = int32_t((timestamp - tsBase_) - (now - clockBase_));
        if (d > 0) {
            if (d >= kJumpMs) {
                resync = true;
                return kJumpWaitMs;
            }
            return uint32_t(d);
        }
        if (d < -kJumpMs)
            resync = true;
        return 0;
    }

    // The anchor: the picture of TimestampBase() is presented at ClockBase(). Anchorings()
    // counts the Steps that anchored it.
    uint32_t ClockBase() const { return clockBase_; }
    uint32_t TimestampBase() const { return tsBase_; }
    uint32_t Anchorings() const { return anchorings_; }

private:
    bool anchored_ = false; // a clock reading of 0 is a valid anchor
    uint32_t anchorings_ = 0;
    uint32_t clockBase_ = 0;
    uint32_t tsBase_ = 0;
};

} // namespace qelvano::engine
