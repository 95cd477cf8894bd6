// G722DecoderState: the complete decoder state of one G.722 stream.
#pragma once

#include <array>
#include <cstdint>

#include "audio/g722_band.h"

namespace qelvano::audio {

// The receive QMF keeps its two 12-value delay lines (difference and sum of the band
// signals, both within 16 bits) as rings stored twice over, so that the 12 values from
// the newest on are always contiguous: line[pos + i] is the value i codewords old. The
// filter reads 16 values from pos, the last four against zero coefficients, so that it
// runs in whole vectors of 8.
inline constexpr int kQmfTaps = 12;
inline constexpr int kQmfWindow = 16;

struct G722DecoderState {
    g722::Band low;
    g722::Band high;
    std::array<int16_t, kQmfTaps + kQmfWindow> difference{};
    std::array<int16_t, kQmfTaps + kQmfWindow> sum{};
    int32_t qmfPos = 0;

    // The standard's reset: scale factors 32 (low) and 8 (high), everything else 0.
    G722DecoderState()
    {
        low.det = 32;
        high.det = 8;
    }
};

} // namespace qelvano::audio
