#include "voice/voice_codec.h"

#include <array>
#include <cstring>

#include "voice/code_packing.h"
#include "voice/g711.h"

namespace qelvano::voice {
namespace {

void PutWord(uint8_t *p, int value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

int16_t GetWord(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }

// The packing of a G.726 payload: types 36 to 39 are packed from the most significant
// bit only when the payload holds whole codes.
BitOrder G726Order(const TypeInfo &info, size_t words)
{
    return info.swapped && (16 * words) % size_t(info.bits) == 0 ? BitOrder::MsbFirst
                                                                 : BitOrder::LsbFirst;
}

size_t EncodeIma(CodecRecord &record, const int16_t *samples, size_t n, uint8_t *payload)
{
    ImaState &s = record.ima;
    if (record.type == 67) {
        const size_t words = n / 4;
        ImaEncodeBlock(s, samples, n, 4 * words, NibbleOrder::HighFirst, payload);
        return words;
    }
    if (record.type == 3) {
        const size_t words = n / 4 + 2;
        PutWord(payload, s.predicted);
        PutWord(payload + 2, s.stepIndex);
        ImaEncodeBlock(s, samples, n, 4 * (words - 2), NibbleOrder::HighFirst, payload + 4);
        return words;
    }
    // Type 35: the first sample goes into the header as the predictor's start.
    const size_t words = (n - 1) / 4 + 2;
    s.predicted = samples[0];
    PutWord(payload, s.predicted);
    PutWord(payload + 2, s.stepIndex);
    ImaEncodeBlock(s, samples + 1, n - 1, 4 * (words - 2), NibbleOrder::LowFirst, payload + 4);
    return words;
}

bool DecodeIma(CodecRecord &record, const uint8_t *payload, size_t words, int16_t *samples)
{
    ImaState s = record.ima;
    if (record.type == 67) {
        ImaDecodeBlock(s, payload, 2 * words, NibbleOrder::HighFirst, samples);
        record.ima = s;
        return true;
    }
    if (payload[2] > kImaMaxStepIndex)
        return false;
    s.predicted = GetWord(payload);
    s.stepIndex = int8_t(payload[2]);
    const size_t codeBytes = 2 * (words - 2);
    if (record.type == 3) {
        ImaDecodeBlock(s, payload + 4, codeBytes, NibbleOrder::HighFirst, samples);
    } else {
        samples[0] = s.predicted;
        ImaDecodeBlock(s, payload + 4, codeBytes, NibbleOrder::LowFirst, samples + 1);
    }
    record.ima = s;
    return true;
}

template <class T> bool Within(T v, long lo, long hi) { return v >= lo && v <= hi; }

// The scale factors and speed control both ADPCM codecs keep: the fast factor is
// limited to 544..5120, the slow one follows it (times 64), the speed control stays in
// 0..512 and the partial averages below the largest F (times 512 and 2048).
constexpr long kYuMin = 544, kYuMax = 5120;
constexpr long kYlMin = kYuMin << 6, kYlMax = kYuMax << 6;
constexpr long kApMax = 512;
constexpr long kDmsMax = 0xE00, kDmlMax = 0xE00 << 2;
// The pole predictor: A2 within +-0.75, A1 within +-(15/16 - A2) (2^14 = 1.0).
constexpr long kA2Max = 12288, kA1Max = 15360 + kA2Max;

bool G726InRange(const G726State &s, int bits)
{
    if (s.sampleFormat != 0 || s.codeBits != bits)
        return false;
    if (!Within(s.a[0], -kA1Max, kA1Max) || !Within(s.a[1], -kA2Max, kA2Max) ||
        !Within(s.ap, 0, kApMax) || !Within(s.dms, 0, kDmsMax) || !Within(s.dml, 0, kDmlMax) ||
        !Within(s.td, 0, 1) || !Within(s.yl, kYlMin, kYlMax) || !Within(s.yu, kYuMin, kYuMax))
        return false;
    for (int32_t b : s.b)
        if (!Within(b, INT16_MIN, INT16_MAX))
            return false;
    // DQ and SR in the 11-bit floating form: 4-bit exponent, 6-bit mantissa, sign.
    for (int32_t f : s.dq)
        if (!Within(f, -1024, 1023))
            return false;
    for (int32_t f : s.sr)
        if (!Within(f, -1024, 1023))
            return false;
    return Within(s.pk[0], 0, 1) && Within(s.pk[1], 0, 1);
}

// The 16 kbit/s codec's zero predictor coefficients leak by 1/256 and move by 64, which
// holds them within -16384..16639; its differences stay within the largest reconstruction
// level, 8160.
constexpr long kAdpcm16BMax = 16640, kAdpcm16DqMax = 8160;

bool Adpcm16InRange(const Adpcm16State &s)
{
    if (!Within(s.a1, -kA1Max, kA1Max) || !Within(s.a2, -kA2Max, kA2Max) ||
        !Within(s.ap, 0, kApMax) || !Within(s.dms, 0, kDmsMax) || !Within(s.dml, 0, kDmlMax) ||
        !Within(s.td, 0, 1) || !Within(s.yl, kYlMin, kYlMax) || !Within(s.yu, kYuMin, kYuMax))
        return false;
    for (int16_t b : s.b)
        if (!Within(b, -kAdpcm16BMax, kAdpcm16BMax))
            return false;
    for (int16_t dq : s.dq)
        if (!Within(dq, -kAdpcm16DqMax, kAdpcm16DqMax))
            return false;
    return true;
}

} // namespace

bool RecordInRange(const CodecRecord &record)
{
    const TypeInfo *info = Lookup(record.type);
    if (!info)
        return false;
    switch (info->family) {
    case Family::G711: return true;
    case Family::Ima: return Within(record.ima.stepIndex, 0, kImaMaxStepIndex);
    case Family::G726: return G726InRange(record.g726, info->bits);
    case Family::Adpcm16: return Adpcm16InRange(record.adpcm16);
    }
    return false;
}

bool ResetRecord(CodecRecord &record, int16_t type)
{
    const auto *const info = Lookup(type);
    if (!info)
        return false;
    std::memset(&record, 0, sizeof record);
    record.type = type;
    switch (info->family) {
    case Family::G711: break;
    case Family::Ima: record.ima = ImaState{0, 0}; break;
    case Family::G726: G726Reset(record.g726, info->bits); break;
    case Family::Adpcm16: Adpcm16Reset(record.adpcm16); break;
    }
    return true;
}

size_t EncodePayload(CodecRecord &record, const int16_t *samples, size_t n, uint8_t *payload)
{
    const TypeInfo info = *Lookup(record.type);
    switch (info.family) {
    case Family::G711:
        G711EncodeBlock(info.law, info.swapped, samples, n, payload);
        return n / 2;
    case Family::Ima:
        return EncodeIma(record, samples, n, payload);
    case Family::G726: {
        // An odd last sample is not encoded and leaves the state as it is.
        const size_t even = n & ~size_t(1);
        const size_t words = size_t(info.bits) * n / 16;
        uint8_t codes[kMaxEncodeSamples];
        G726EncodeBlock(record.g726, samples, even, codes);
        PackCodes(codes, even, info.bits, G726Order(info, words), payload, 2 * words);
        return words;
    }
    case Family::Adpcm16: {
        const size_t words = n / 8;
        uint8_t codes[kMaxEncodeSamples];
        Adpcm16EncodeBlock(record.adpcm16, samples, n, codes);
        PackWordCodes(codes, words, payload);
        return words;
    }
    }
    return 0;
}

bool DecodePayload(CodecRecord &record, const uint8_t *payload, size_t words, int16_t *samples)
{
    const TypeInfo info = *Lookup(record.type);
    switch (info.family) {
    case Family::G711:
        G711DecodeBlock(info.law, info.swapped, payload, words, samples);
        return true;
    case Family::Ima:
        return DecodeIma(record, payload, words, samples);
    case Family::G726: {
        // The payload is read in its own order; the caller's frame is never rewritten.
        const size_t n = 16 * words / size_t(info.bits);
        uint8_t codes[kMaxDecodedSamples];
        UnpackCodes(payload, n, info.bits, G726Order(info, words), codes);
        G726DecodeBlock(record.g726, codes, n, samples);
        return true;
    }
    case Family::Adpcm16: {
        uint8_t codes[kMaxDecodedSamples];
        UnpackWordCodes(payload, words, codes);
        Adpcm16DecodeBlock(record.adpcm16, codes, 8 * words, samples);
        return true;
    }
    }
    return false;
}

} // namespace qelvano::voice
