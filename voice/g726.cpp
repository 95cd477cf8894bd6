// The blocks of the standard in its order, named as it names them (FMULT, ACCUM, MIX,
// LOG/SUBTB/QUAN, ADDA/ANTILOG, ADDB, ADDC, TRANS, FUNCTW/FILTD/LIMB, FILTE, UPA1/UPA2/
// LIMC/LIMD, UPB, FLOAT A/B, TONE, FILTA/FILTB/SUBTC/FILTC), in its fixed-point widths.
#include "voice/g726.h"

#include <array>
#include <bit>

namespace qelvano::voice {
namespace {

// Tables by the magnitude index m of a code: reconstruction level DQLN, scale-factor
// multiplier W (times 32) and F (times 512); QUAN's decision levels.
template <int Bits> struct Rate;

template <> struct Rate<2> {
    static constexpr int16_t decision[] = {261};
    static constexpr int dqln[] = {116, 365};
    static constexpr int w[] = {-704, 14048};
    static constexpr int f[] = {0, 0xE00};
};
template <> struct Rate<3> {
    static constexpr int16_t decision[] = {8, 218, 331};
    static constexpr int dqln[] = {-2048, 135, 273, 373};
    static constexpr int w[] = {-128, 960, 4384, 18624};
    static constexpr int f[] = {0, 0x200, 0x400, 0xE00};
};
template <> struct Rate<4> {
    static constexpr int16_t decision[] = {-124, 80, 178, 246, 300, 349, 400};
    static constexpr int dqln[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
    static constexpr int w[] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904};
    static constexpr int f[] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00};
};
template <> struct Rate<5> {
    static constexpr int16_t decision[] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                           378,  413, 445, 475, 502, 528, 553};
    static constexpr int dqln[] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                                   358,   395, 429, 459, 488, 514, 539, 566};
    static constexpr int w[] = {448,  448,  768,  1248, 1280,  1312,  1856,  3200,
                                4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272};
    static constexpr int f[] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200,
                                0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00};
};

// The tables indexed by the code itself (the negative half mirrors the positive).
template <int Bits> struct CodeTables {
    static constexpr int kCodes = 1 << Bits;
    static constexpr int kSign = 1 << (Bits - 1);
    static constexpr int Magnitude(int code) { return code & kSign ? kCodes - 1 - code : code; }
    template <const int *Half> static constexpr auto Mirror()
    {
        std::array<int, kCodes> t{};
        for (int c = 0; c < kCodes; c++)
            t[c] = Half[Magnitude(c)];
        return t;
    }
    static constexpr auto dqln = Mirror<Rate<Bits>::dqln>();
    static constexpr auto w = Mirror<Rate<Bits>::w>();
    static constexpr auto f = Mirror<Rate<Bits>::f>();
};

// Number of significant bits of a non-negative value below 2^15 (QUAN on the powers of 2).
inline int Bits15(int v) { return int(std::bit_width(unsigned(v))); }

// FMULT: coefficient an (two's complement) times srn (11-bit floating form). Written
// without branches: the mantissa normalisation (anmag >> anexp or anmag << -anexp) is
// (anmag << 6) >> bits, and the product's scaling by 2^wanexp (wanexp in -19..9) is one
// 64-bit shift.
inline int FloatMultiply(int an, int srn)
{
    const int anmag = an > 0 ? an : (-an) & 0x1FFF;
    const int bits = Bits15(anmag);
    const int anmant = anmag == 0 ? 32 : (anmag << 6) >> bits;
    const int wanexp = bits - 6 + ((srn >> 6) & 0xF) - 13;
    const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
    const int product = int(((uint64_t(wanmant) << 19) >> (19 - wanexp)) & 0x7FFF);
    const int negative = (an ^ srn) >> 31; // 0 or -1
    return (product ^ negative) - negative;
}

// FLOAT A/B: a magnitude and a sign into the 11-bit floating form.
inline int ToFloat(int magnitude, bool negative)
{
    if (magnitude == 0)
        return negative ? int16_t(0xFC20) : 0x20;
    const int exp = Bits15(magnitude);
    const int value = (exp << 6) + ((magnitude << 6) >> exp);
    return negative ? value - 0x400 : value;
}

template <int Bits> class Codec {
public:
    explicit Codec(G726State &s) : s_(s) {}

    uint8_t Encode(int16_t sample)
    {
        Predict();
        const int sl = sample >> 2; // 14-bit uniform PCM
        const int d = int16_t(sl - se_);
        const int code = Quantize(d);
        Reconstruct(code);
        return uint8_t(code);
    }

    int16_t Decode(int code)
    {
        Predict();
        const int sr = Reconstruct(code & (CodeTables<Bits>::kCodes - 1));
        const int limited = sr < -8192 ? -8192 : sr > 8191 ? 8191 : sr;
        return int16_t(limited * 4);
    }

private:
    // ACCUM and MIX: signal estimate and quantizer scale factor for the next sample.
    void Predict()
    {
        int sezi = 0;
        for (int i = 0; i < 6; i++)
            sezi += FloatMultiply(s_.b[i] >> 2, s_.dq[i]);
        sezi_ = int16_t(sezi);
        const int sei = int16_t(sezi_ + FloatMultiply(s_.a[1] >> 2, s_.sr[1]) +
                                FloatMultiply(s_.a[0] >> 2, s_.sr[0]));
        se_ = sei >> 1;
        if (s_.ap >= 256) {
            y_ = s_.yu;
        } else {
            int y = s_.yl >> 6;
            const int dif = s_.yu - y;
            const int al = s_.ap >> 2;
            if (dif > 0)
                y += (dif * al) >> 6;
            else if (dif < 0)
                y += (dif * al + 0x3F) >> 6;
            y_ = y;
        }
    }

    // LOG, SUBTB, QUAN: the code for difference d.
    int Quantize(int d) const
    {
        const int dqm = int16_t(d < 0 ? -d : d);
        const int exp = dqm < 0 ? 0 : Bits15(dqm >> 1);
        const int mant = ((dqm << 7) >> exp) & 0x7F;
        const int dln = int16_t(((exp << 7) + mant) - (y_ >> 2));
        constexpr int levels = int(std::size(Rate<Bits>::decision));
        int i = 0; // the levels are ascending: count those at or below dln
        for (int k = 0; k < levels; k++)
            i += dln >= Rate<Bits>::decision[k];
        if (d < 0)
            return (levels << 1) + 1 - i;
        if (i == 0 && Bits > 2)
            return (levels << 1) + 1; // the zero level is only carried with a sign
        return i;
    }

    // ADDA, ANTILOG, ADDB, ADDC, then the state update. Returns SR.
    int Reconstruct(int code)
    {
        const bool negative = code & CodeTables<Bits>::kSign;
        const int dql = CodeTables<Bits>::dqln[code] + (y_ >> 2);
        int dq; // sign and magnitude, the sign as bit 15 of a 16-bit value
        if (dql < 0) {
            dq = negative ? -0x8000 : 0;
        } else {
            const int dex = (dql >> 7) & 15;
            const int dqt = 128 + (dql & 127);
            const int mag = (dqt << 7) >> (14 - dex);
            dq = negative ? mag - 0x8000 : mag;
        }
        const int sr = int16_t(dq < 0 ? se_ - (dq & 0x3FFF) : se_ + dq);
        const int dqsez = int16_t(sr + (sezi_ >> 1) - se_);
        Update(CodeTables<Bits>::w[code], CodeTables<Bits>::f[code], dq, sr, dqsez);
        return sr;
    }

    void Update(int wi, int fi, int dq, int sr, int dqsez)
    {
        const int pk0 = dqsez < 0 ? 1 : 0;
        const int mag = dq & 0x7FFF;

        // TRANS: a transition from a data signal.
        const int ylint = s_.yl >> 15;
        const int ylfrac = (s_.yl >> 10) & 0x1F;
        const int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
        const int dqthr = (thr + (thr >> 1)) >> 1;
        const bool tr = s_.td != 0 && mag > dqthr;

        // FUNCTW, FILTD, LIMB: fast scale factor; FILTE: slow scale factor.
        int yu = int16_t(y_ + ((wi - y_) >> 5));
        yu = yu < 544 ? 544 : yu > 5120 ? 5120 : yu;
        s_.yu = yu;
        s_.yl += yu + ((-s_.yl) >> 6);

        int a2p = 0;
        if (tr) {
            s_.a[0] = s_.a[1] = 0;
            for (int &b : s_.b)
                b = 0;
        } else {
            // UPA2, LIMC
            const int pks1 = pk0 ^ s_.pk[0];
            a2p = int16_t(s_.a[1] - (s_.a[1] >> 7));
            if (dqsez != 0) {
                const int fa1 = pks1 ? s_.a[0] : -s_.a[0];
                if (fa1 < -8191)
                    a2p -= 0x100;
                else if (fa1 > 8191)
                    a2p += 0xFF;
                else
                    a2p += fa1 >> 5;
                if (pk0 ^ s_.pk[1]) {
                    if (a2p <= -12160)
                        a2p = -12288;
                    else if (a2p >= 12416)
                        a2p = 12288;
                    else
                        a2p -= 0x80;
                } else if (a2p <= -12416) {
                    a2p = -12288;
                } else if (a2p >= 12160) {
                    a2p = 12288;
                } else {
                    a2p += 0x80;
                }
            }
            s_.a[1] = a2p;

            // UPA1, LIMD
            int a1 = s_.a[0] - (s_.a[0] >> 8);
            if (dqsez != 0)
                a1 += pks1 == 0 ? 192 : -192;
            const int a1ul = 15360 - a2p;
            s_.a[0] = a1 < -a1ul ? -a1ul : a1 > a1ul ? a1ul : a1;

            // UPB: the zero-predictor coefficients, with the 40 kbit/s leakage.
            constexpr int leak = Bits == 5 ? 9 : 8;
            const int step = mag != 0 ? 128 : 0;
            for (int i = 0; i < 6; i++) {
                const int differ = (dq ^ s_.dq[i]) >> 31; // 0 or -1
                s_.b[i] = int16_t(s_.b[i] - (s_.b[i] >> leak) + ((step ^ differ) - differ));
            }
        }

        // FLOAT A and the DQ delay line.
        for (int i = 5; i > 0; i--)
            s_.dq[i] = s_.dq[i - 1];
        s_.dq[0] = ToFloat(mag, dq < 0);

        // FLOAT B and the SR delay line.
        s_.sr[1] = s_.sr[0];
        s_.sr[0] = sr == -32768 ? int16_t(0xFC20) : ToFloat(sr < 0 ? -sr : sr, sr < 0);

        s_.pk[1] = s_.pk[0];
        s_.pk[0] = pk0;

        // TONE
        s_.td = !tr && a2p < -11776 ? 1 : 0;

        // FILTA, FILTB, SUBTC, FILTC: adaptation speed control.
        s_.dms = int16_t(s_.dms + ((fi - s_.dms) >> 5));
        s_.dml = int16_t(s_.dml + (((fi << 2) - s_.dml) >> 7));
        if (tr) {
            s_.ap = 256;
        } else {
            const int diff = (s_.dms << 2) - s_.dml;
            const bool fast = y_ < 1536 || s_.td != 0 || (diff < 0 ? -diff : diff) >= (s_.dml >> 3);
            s_.ap += fast ? (0x200 - s_.ap) >> 4 : (-s_.ap) >> 4;
        }
    }

    G726State &s_;
    int sezi_ = 0;
    int se_ = 0;
    int y_ = 0;
};

template <int Bits>
void EncodeWith(G726State &state, const int16_t *samples, size_t n, uint8_t *codes)
{
    G726State s = state;
    Codec<Bits> codec(s);
    for (size_t i = 0; i < n; i++)
        codes[i] = codec.Encode(samples[i]);
    state = s;
}

template <int Bits>
void DecodeWith(G726State &state, const uint8_t *codes, size_t n, int16_t *samples)
{
    G726State s = state;
    Codec<Bits> codec(s);
    for (size_t i = 0; i < n; i++)
        samples[i] = codec.Decode(codes[i]);
    state = s;
}

} // namespace

void G726Reset(G726State &state, int codeBits)
{
    state = G726State{};
    state.codeBits = codeBits;
    for (int &dq : state.dq)
        dq = 32;
    state.sr[0] = state.sr[1] = 32;
    state.yl = 34816;
    state.yu = 544;
}

void G726EncodeBlock(G726State &state, const int16_t *samples, size_t n, uint8_t *codes)
{
    switch (state.codeBits) {
    case 2: EncodeWith<2>(state, samples, n, codes); break;
    case 3: EncodeWith<3>(state, samples, n, codes); break;
    case 4: EncodeWith<4>(state, samples, n, codes); break;
    case 5: EncodeWith<5>(state, samples, n, codes); break;
    default: break;
    }
}

void G726DecodeBlock(G726State &state, const uint8_t *codes, size_t n, int16_t *samples)
{
    switch (state.codeBits) {
    case 2: DecodeWith<2>(state, codes, n, samples); break;
    case 3: DecodeWith<3>(state, codes, n, samples); break;
    case 4: DecodeWith<4>(state, codes, n, samples); break;
    case 5: DecodeWith<5>(state, codes, n, samples); break;
    default: break;
    }
}

} // namespace qelvano::voice
