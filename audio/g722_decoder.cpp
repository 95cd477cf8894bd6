#include "audio/g722_decoder.h"

#include <new>

namespace qelvano::audio {

namespace {

// Receive QMF coefficients h0..h23; the difference line meets the even ones, the sum
// line the odd ones.
constexpr std::array<int32_t, 24> kQmf = {3,    -11, -11,  53,   12,   -156, 32,  362,
                                          -210, -805, 951, 3876, 3876, 951, -805, -210,
                                          362,  32,  -156, 12,   53,   -11,  -11, 3};

template <int Phase> constexpr std::array<int16_t, kQmfWindow> QmfPhase()
{
    std::array<int16_t, kQmfWindow> c{};
    for (int i = 0; i < kQmfTaps; ++i)
        c[size_t(i)] = int16_t(kQmf[size_t(2 * i + Phase)]);
    return c;
}
constexpr auto kQmfEven = QmfPhase<0>();
constexpr auto kQmfOdd = QmfPhase<1>();

constexpr int kBytesPerGroup = 3;
constexpr int kSamplesPerGroup = 8;

// One codeword: both sub-band decoders, then the receive QMF, two samples out. The band
// steps are inlined here so that the two bands' dependency chains overlap; the codeword
// itself stays a call, which keeps the group loop small (faster in the benchmark).
[[gnu::noinline]] void DecodeCodeword(G722DecoderState &st, uint32_t low, uint32_t high, int16_t *out)
{
    const int32_t rl = g722::DecodeLow(st.low, low);
    const int32_t rh = g722::DecodeHigh(st.high, high);

    const int32_t pos = st.qmfPos == 0 ? kQmfTaps - 1 : st.qmfPos - 1;
    st.qmfPos = pos;
    // rl and rh are within 15 bits, so their difference and sum fit 16.
    st.difference[size_t(pos)] = st.difference[size_t(pos + kQmfTaps)] = int16_t(rl - rh);
    st.sum[size_t(pos)] = st.sum[size_t(pos + kQmfTaps)] = int16_t(rl + rh);

    const int16_t *d = st.difference.data() + pos;
    const int16_t *s = st.sum.data() + pos;
    int32_t first = 0;
    int32_t second = 0;
    for (int i = 0; i < kQmfWindow; ++i) {
        first += d[i] * kQmfEven[size_t(i)];
        second += s[i] * kQmfOdd[size_t(i)];
    }
    out[0] = int16_t(g722::Clamp(first >> 12, -16384, 16383));
    out[1] = int16_t(g722::Clamp(second >> 12, -16384, 16383));
}

// Four codewords from three bytes (bit 0 is a byte's least significant bit):
//   1: L = byte 0 bits 2-5, H = byte 0 bits 0-1
//   2: L = byte 1 bits 0-3, H = byte 0 bits 6-7
//   3: L = byte 1 bits 6-7 (low) and byte 2 bits 0-1 (high), H = byte 1 bits 4-5
//   4: L = byte 2 bits 4-7, H = byte 2 bits 2-3
inline void DecodeGroup(G722DecoderState &st, const uint8_t *in, int16_t *out)
{
    const uint32_t b0 = in[0], b1 = in[1], b2 = in[2];
    DecodeCodeword(st, (b0 >> 2) & 15, b0 & 3, out);
    DecodeCodeword(st, b1 & 15, b0 >> 6, out + 2);
    DecodeCodeword(st, (b1 >> 6) | (b2 & 3) << 2, (b1 >> 4) & 3, out + 4);
    DecodeCodeword(st, b2 >> 4, (b2 >> 2) & 3, out + 6);
}

int32_t Decode(G722Context &ctx)
{
    int32_t groups = 0;
    if (ctx.state && ctx.input && ctx.output && ctx.inputLength > 0 && ctx.outputCount > 0) {
        groups = ctx.inputLength / kBytesPerGroup;
        if (groups > ctx.outputCount / kSamplesPerGroup)
            groups = ctx.outputCount / kSamplesPerGroup;
        G722DecoderState &st = *ctx.state;
        for (int32_t g = 0; g < groups; ++g)
            DecodeGroup(st, ctx.input + g * kBytesPerGroup, ctx.output + g * kSamplesPerGroup);
    }
    ctx.outputCount = groups * kSamplesPerGroup;
    return 0;
}

} // namespace

int32_t G722Codec(G722Operation operation, G722Context *context) noexcept
{
    if (!context)
        return -1;
    switch (operation) {
    case G722Operation::Create: {
        try {
            context->state = std::make_unique<G722DecoderState>();
        } catch (const std::bad_alloc &) {
            return -1; // the context keeps what it had
        }
        return 0;
    }
    case G722Operation::Destroy:
        context->state.reset();
        return 0;
    case G722Operation::Decode:
        return Decode(*context);
    }
    return -3;
}

} // namespace qelvano::audio
