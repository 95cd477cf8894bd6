#include "audio/g722_decoder.h"

#include <new>

namespace qelvano::audio {

namespace {

constexpr int kBytesPerGroup = 3;
constexpr int kSamplesPerGroup = 8;

// One codeword: both sub-band decoders, then the receive QMF, two samples out. The band
// steps are inlined here so that the two bands' dependency chains overlap.
void DecodeCodeword(G722DecoderState &st, uint32_t low, uint32_t high, int16_t *out)
{
    const int32_t rl = g722::DecodeLow(st.low, low);
    const int32_t rh = g722::DecodeHigh(st.high, high);

    // rl and rh are within 15 bits, so their difference and sum fit 16.
    for (int i = kQmfTaps - 1; i > 0; --i) {
        st.difference[size_t(i)] = st.difference[size_t(i - 1)];
        st.sum[size_t(i)] = st.sum[size_t(i - 1)];
    }
    st.difference[0] = int16_t(rl - rh);
    st.sum[0] = int16_t(rl + rh);
    int32_t first = 0;
    int32_t second = 0;
    for (size_t i = 0; i < kQmfTaps; ++i) {
        first += st.difference[i] * g722::kQmfEven[i];
        second += st.sum[i] * g722::kQmfOdd[i];
    }
    out[0] = int16_t(g722::Clamp(first >> 12, -16384, 16383));
    out[1] = int16_t(g722::Clamp(second >> 12, -16384, 16383));
}

int32_t Decode(G722Context &ctx)
{
    int32_t groups = 0;
    if (ctx.state && ctx.input && ctx.output && ctx.inputLength > 0 && ctx.outputCount > 0) {
        groups = ctx.inputLength / kBytesPerGroup;
        if (groups > ctx.outputCount / kSamplesPerGroup)
            groups = ctx.outputCount / kSamplesPerGroup;
#if defined(__SSE2__)
        G722DecodeGroupsVector(*ctx.state, ctx.input, groups, ctx.output);
#else
        G722DecodeGroupsPlain(*ctx.state, ctx.input, groups, ctx.output);
#endif
    }
    ctx.outputCount = groups * kSamplesPerGroup;
    return 0;
}

} // namespace

// Four codewords from three bytes (bit 0 is a byte's least significant bit):
//   1: L = byte 0 bits 2-5, H = byte 0 bits 0-1
//   2: L = byte 1 bits 0-3, H = byte 0 bits 6-7
//   3: L = byte 1 bits 6-7 (low) and byte 2 bits 0-1 (high), H = byte 1 bits 4-5
//   4: L = byte 2 bits 4-7, H = byte 2 bits 2-3
void G722DecodeGroupsPlain(G722DecoderState &st, const uint8_t *in, int32_t groups, int16_t *out)
{
    for (int32_t g = 0; g < groups; ++g, in += kBytesPerGroup, out += kSamplesPerGroup) {
        const uint32_t b0 = in[0], b1 = in[1], b2 = in[2];
        DecodeCodeword(st, (b0 >> 2) & 15, b0 & 3, out);
        DecodeCodeword(st, b1 & 15, b0 >> 6, out + 2);
        DecodeCodeword(st, (b1 >> 6) | (b2 & 3) << 2, (b1 >> 4) & 3, out + 4);
        DecodeCodeword(st, b2 >> 4, (b2 >> 2) & 3, out + 6);
    }
}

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
