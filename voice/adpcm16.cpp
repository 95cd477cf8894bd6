// The per-sample steps of the codec: prediction, quantization, then the inverse quantizer
// and the adaptation of every state variable, shared by the encoder and the decoder.
#include "voice/adpcm16.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace qelvano::voice {
namespace {

// Indexed by the code's magnitude m: m = I for codes 0 and 1, 3 - I for codes 2 and 3.
constexpr int kDqln[2] = {116, 365};
constexpr int kW[2] = {-22, 439};
constexpr int kF[2] = {0, 7};

inline int S16(int v) { return int16_t(v); }
inline int Sign(int v) { return (v > 0) - (v < 0); }

class Codec {
public:
    explicit Codec(Adpcm16State &s) : s_(s) {}

    // The signal estimate SE (SEZ from the zero predictor alone) and the quantizer's scale
    // factor Y, mixed from the fast and slow factors by the speed control AL.
    void Predict()
    {
        sezi_ = 0;
        for (int i = 0; i < 6; i++) // b[i] is B(i+1), dq[5 - i] is DQ(i+1)
            sezi_ += s_.b[i] * s_.dq[5 - i];
        sei_ = sezi_ + s_.a1 * s_.sr1 + s_.a2 * s_.sr2;
        const int al = s_.ap >= 256 ? 64 : s_.ap >> 2;
        y_ = (al * S16(s_.yu - (s_.yl >> 6)) + s_.yl) >> 6;
    }

    // The 2-bit code of x: the log of the difference from the estimate against the scale
    // factor. The difference is limited to 16 bits rather than wrapped: a wrapped one
    // turns the largest errors of a loud signal into codes of the opposite sign. Only the
    // encoder sees it, so decoders are unaffected.
    int Quantize(int x) const
    {
        const int d = std::clamp((x * 8192 - sei_) >> 13, -32768, 32767);
        const int m = std::abs(d);
        int dl = -128;
        if (m != 0) {
            const int e = int(std::bit_width(unsigned(m))) - 1;
            dl = (e - 1) * 128 + (e >= 7 ? m >> (e - 7) : m << (7 - e));
        }
        const int dln = S16(dl - (y_ >> 2));
        const int i = dln >= 261 ? 1 : 0;
        return d < 0 ? 3 - i : i;
    }

    // The inverse quantizer and every adaptation for code i; returns the reconstructed
    // signal SR.
    int Update(int i)
    {
        const bool negative = i >= 2; // codes 2 and 3 are negative differences
        const int mIndex = negative ? 3 - i : i;
        // The quantized difference DQ from its log and the scale factor.
        const int dql = S16(kDqln[mIndex] + (y_ >> 2));
        const int magnitude = ((128 + (dql & 127)) * 128) >> (14 - (dql >> 7));
        const int dq = negative ? -magnitude : magnitude;
        const int sr = std::clamp((sei_ >> 13) + dq, -32768, 32767); // SR = SE + DQ

        const int ylOld = s_.yl;
        // Short- and long-term averages of F, which drive the speed control.
        s_.dms = int16_t(s_.dms + (S16((kF[mIndex] << 9) - s_.dms) >> 5));
        s_.dml = int16_t(s_.dml + (S16((kF[mIndex] << 11) - s_.dml) >> 7));
        // The fast scale factor YU, limited, and the slow one YL that follows it.
        const int yu = std::clamp(y_ + (S16(kW[mIndex] * 32 - y_) >> 5), 544, 5120);
        s_.yu = int16_t(yu);
        s_.yl = ylOld + yu - (ylOld >> 6);
        // A transition: a large difference while a tone was detected resets the predictors.
        const bool tr = s_.td != 0 && 7147 * dql > ylOld;

        // The partial reconstructed signal P = SEZ + DQ, whose signs adapt the predictors.
        const int p = (sezi_ >> 13) + dq;
        const int pk2Old = s_.pk2;
        const int pk1Old = s_.pk1;
        s_.pk2 = s_.pk1;
        s_.pk1 = int16_t(p);
        const int sgn = Sign(S16(p));

        s_.sr2 = s_.sr1;
        s_.sr1 = int16_t(((sei_ >> 13) + dq) >> 1);

        // The pole predictor: A2 with the limited A1 as its feedback, then A1 held inside the
        // stability limit A2 leaves.
        const int fa1 = std::clamp<int>(s_.a1, -8192, 8192);
        const int t = (pk2Old < 0 ? -4096 : 4096) + (pk1Old < 0 ? fa1 : -fa1);
        const int a2new = std::clamp(s_.a2 + ((t * sgn) >> 5) - (s_.a2 >> 7), -12288, 12288);
        const int a1limit = 15360 - a2new;
        const int a1new = std::clamp(s_.a1 + sgn * (pk1Old < 0 ? -192 : 192) - (s_.a1 >> 8),
                                     -a1limit, a1limit);
        s_.a2 = int16_t(tr ? 0 : a2new);
        s_.a1 = int16_t(tr ? 0 : a1new);
        s_.td = int16_t(tr ? 0 : a2new < -11776 ? 1 : 0); // a tone: A2 below -0.71875

        // The speed control AP: averages that part, a small scale factor or a tone speed up
        // the adaptation.
        const bool ax = std::abs(4 * s_.dms - s_.dml) >= (s_.dml >> 3) || y_ < 1536 ||
                        a2new < -11776;
        s_.ap = int16_t(tr ? 256 : s_.ap - (s_.ap >> 4) + 32 * (ax ? 1 : 0));

        // The zero predictor, by the signs of DQ and its history: b[k] is B(k+1), paired
        // with DQ(k+1) = dq[5 - k].
        for (int k = 0; k < 6; k++) {
            if (tr) {
                s_.b[k] = 0;
                continue;
            }
            int u = 0;
            if (dq != 0)
                u = (dq < 0) == (s_.dq[5 - k] < 0) ? 64 : -64;
            s_.b[k] = int16_t(s_.b[k] - (s_.b[k] >> 8) + u);
        }

        for (int k = 0; k < 5; k++) // the history moves on: DQ6 = DQ5, ..., DQ2 = DQ1
            s_.dq[k] = s_.dq[k + 1];
        s_.dq[5] = int16_t(dq);
        return sr;
    }

private:
    Adpcm16State &s_;
    int sezi_ = 0;
    int sei_ = 0;
    int y_ = 0;
};

} // namespace

void Adpcm16Reset(Adpcm16State &state)
{
    state = Adpcm16State{};
    state.sr1 = state.sr2 = 16;
    for (int16_t &dq : state.dq)
        dq = 32;
    state.yu = 544;
    state.yl = 34816;
}

void Adpcm16EncodeBlock(Adpcm16State &state, const int16_t *samples, size_t n, uint8_t *codes,
                        int16_t *reconstructed)
{
    Adpcm16State s = state;
    Codec codec(s);
    for (size_t k = 0; k < n; k++) {
        codec.Predict();
        const int i = codec.Quantize(samples[k]);
        const int sr = codec.Update(i);
        codes[k] = uint8_t(i);
        if (reconstructed)
            reconstructed[k] = int16_t(sr);
    }
    state = s;
}

void Adpcm16DecodeBlock(Adpcm16State &state, const uint8_t *codes, size_t n, int16_t *samples)
{
    Adpcm16State s = state;
    Codec codec(s);
    for (size_t k = 0; k < n; k++) {
        codec.Predict();
        samples[k] = int16_t(codec.Update(codes[k] & 3));
    }
    state = s;
}

} // namespace qelvano::voice
