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

} // namespace

bool ResetRecord(CodecRecord &record, int16_t type)
{
    const auto info = Lookup(type);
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
