// G722DecoderState: the complete decoder state of one G.722 stream.
#pragma once

#include <array>
#include <cstdint>

#include "audio/g722_band.h"

namespace qelvano::audio {

// The receive QMF's two delay lines (difference and sum of the band signals, both
// within 16 bits), newest value first: 12 values each, padded to 16 so that the filter
// runs in whole vectors of 8 against zero coefficients for the last four.
inline constexpr int kQmfTaps = 12;
inline constexpr int kQmfWindow = 16;

namespace g722 {

// Receive QMF coefficients h0..h23; the difference line meets the even ones, the sum
// line the odd ones.
inline constexpr std::array<int16_t, 24> kQmf = {3,    -11,  -11, 53,   12,  -156, 32,   362,
                                                 -210, -805, 951, 3876, 3876, 951, -805, -210,
                                                 362,  32,   -156, 12,  53,  -11,  -11,  3};

template <int Phase> constexpr std::array<int16_t, kQmfWindow> QmfPhase()
{
    std::array<int16_t, kQmfWindow> c{};
    for (int i = 0; i < kQmfTaps; ++i)
        c[size_t(i)] = kQmf[size_t(2 * i + Phase)];
    return c;
}
inline constexpr auto kQmfEven = QmfPhase<0>();
inline constexpr auto kQmfOdd = QmfPhase<1>();

} // namespace g722

struct G722DecoderState {
    g722::Band low;
    g722::Band high;
    alignas(16) std::array<int16_t, kQmfWindow> difference{};
    alignas(16) std::array<int16_t, kQmfWindow> sum{};

    // The standard's reset: scale factors 32 (low) and 8 (high), everything else 0.
    G722DecoderState()
    {
        low.det = 32;
        high.det = 8;
    }
};

} // namespace qelvano::audio
