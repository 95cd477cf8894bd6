// spandsp, the independent reference implementation, behind owning handles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <spandsp.h>

namespace qelvano::voice::test {

// Gives the tests spandsp codec states that free themselves, plus G.726 helpers that run a whole
// signal or code sequence in one call. Each helper call makes its own fresh state, so its
// adaptation starts from reset, as EncodeSignal and DecodeFrames do for the codec under test.
struct G726Free {
    void operator()(g726_state_t *s) const { g726_free(s); }
};
struct ImaFree {
    void operator()(ima_adpcm_state_t *s) const { ima_adpcm_free(s); }
};
struct G711Free {
    void operator()(g711_state_t *s) const { g711_free(s); }
};
using G726Ref = std::unique_ptr<g726_state_t, G726Free>;
using ImaRef = std::unique_ptr<ima_adpcm_state_t, ImaFree>;
using G711Ref = std::unique_ptr<g711_state_t, G711Free>;

// bits: 2 to 5; one code per byte.
inline G726Ref MakeG726(int bits)
{
    // The bit rate selects the code size: 3 bits per code at 8000 samples a second is 24000 bit/s.
    return G726Ref(g726_init(nullptr, 8000 * bits, G726_ENCODING_LINEAR, G726_PACKING_NONE));
}

inline std::vector<uint8_t> G726RefEncode(int bits, const std::vector<int16_t> &signal)
{
    G726Ref s = MakeG726(bits);
    std::vector<uint8_t> codes(signal.size());
    // The buffer holds one code per sample and is then cut to the count the encoder returns.
    codes.resize(size_t(g726_encode(s.get(), codes.data(), signal.data(), int(signal.size()))));
    return codes;
}

inline std::vector<int16_t> G726RefDecode(int bits, const std::vector<uint8_t> &codes)
{
    G726Ref s = MakeG726(bits);
    std::vector<int16_t> out(codes.size());
    out.resize(size_t(g726_decode(s.get(), out.data(), codes.data(), int(codes.size()))));
    return out;
}

} // namespace qelvano::voice::test
