// The codec types behind the exported voice functions: the state record every call
// works on, and one frame's payload encoded or decoded by the record's type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>

#include "voice/g711.h"

#include "voice/adpcm16.h"
#include "voice/g726.h"
#include "voice/ima_adpcm.h"

namespace qelvano::voice {

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr uint16_t kFrameMarker = 0x0100;     // as written
inline constexpr uint16_t kFrameMarkerMask = 0x0300; // the bits a decoder tests
inline constexpr int kMaxEncodeSamples = 481;
inline constexpr size_t kMaxFrameSize = 484;
inline constexpr int kMaxDecodedSamples = 488;
inline constexpr size_t kMaxPayloadSize = 255 * 2; // the most an L byte can name

// The record behind a VoiceCodecState: the type, then the type's state. Callers may hand
// in memory of any alignment, so records are copied in and out, never cast in place.
struct CodecRecord {
    int16_t type;
    int16_t reserved;
    union {
        ImaState ima;
        G726State g726;
        Adpcm16State adpcm16;
    };
};
static_assert(sizeof(CodecRecord) == 108, "a codec state must fit the caller's 108 bytes");

enum class Family : uint8_t { G711, Ima, G726, Adpcm16 };
struct TypeInfo {
    bool supported;
    Family family;
    uint8_t bits;  // G.726 code size
    bool swapped;  // G.711 byte pairs swapped; G.726 packed from the most significant bit
    G711Law law;
};

inline constexpr int kTypeTableSize = 69; // types 0 to 68

inline constexpr std::array<TypeInfo, kTypeTableSize> kTypeTable = [] {
    std::array<TypeInfo, kTypeTableSize> t{};
    t[1] = {true, Family::G711, 8, false, G711Law::A};
    t[2] = {true, Family::G711, 8, false, G711Law::Mu};
    t[65] = {true, Family::G711, 8, true, G711Law::A};
    t[66] = {true, Family::G711, 8, true, G711Law::Mu};
    for (int type : {3, 35, 67})
        t[size_t(type)] = {true, Family::Ima, 4, false, G711Law::A};
    for (int bits = 2; bits <= 5; bits++) {
        t[size_t(bits + 2)] = {true, Family::G726, uint8_t(bits), false, G711Law::A};
        t[size_t(bits + 34)] = {true, Family::G726, uint8_t(bits), true, G711Law::A};
    }
    t[68] = {true, Family::Adpcm16, 2, false, G711Law::A};
    return t;
}();

// The type's entry, or null for a type that is not in the table.
inline const TypeInfo *Lookup(int16_t type)
{
    if (type < 0 || type >= kTypeTableSize || !kTypeTable[size_t(type)].supported)
        return nullptr;
    return &kTypeTable[size_t(type)];
}

inline bool IsCodecType(int16_t type) { return Lookup(type) != nullptr; }

// G.711 keeps nothing between frames: its record is only the type.
inline bool IsStateless(int16_t type)
{
    const TypeInfo *info = Lookup(type);
    return info && info->family == Family::G711;
}

// Start values for a supported type; false (and nothing set) for any other.
bool ResetRecord(CodecRecord &record, int16_t type);

// Whether every field of a record of a supported type lies in the range its codec keeps
// it in from a reset on (a record never reset, or overwritten, may hold anything; the
// codecs index tables and shift by these fields).
bool RecordInRange(const CodecRecord &record);

// Runs n samples (1 to kMaxEncodeSamples) through the record's encoder, writes the
// payload and returns its length in words. The record's type must be supported.
size_t EncodePayload(CodecRecord &record, const int16_t *samples, size_t n, uint8_t *payload);

// Samples a payload of `words` words yields for the record's type; no value when the
// length is not valid for it.
inline std::optional<size_t> DecodedLength(int16_t type, size_t words)
{
    const auto *const info = Lookup(type);
    if (!info || words == 0)
        return std::nullopt;
    size_t n = 0;
    switch (info->family) {
    case Family::G711: n = 2 * words; break;
    case Family::G726: n = 16 * words / size_t(info->bits); break;
    case Family::Adpcm16: n = 8 * words; break;
    case Family::Ima:
        if (words > 122)
            return std::nullopt;
        if (type == 67)
            return 4 * words;
        // A frame shorter than its own 2-word header is malformed.
        if (words < 2)
            return std::nullopt;
        return 4 * (words - 2) + (type == 35 ? 1 : 0);
    }
    if (n > size_t(kMaxEncodeSamples) || n % 80 != 0)
        return std::nullopt;
    return n;
}

// Decodes a payload of a valid length into samples; false when its content is rejected
// (an IMA ADPCM step index above 88), with the record unchanged.
bool DecodePayload(CodecRecord &record, const uint8_t *payload, size_t words, int16_t *samples);

} // namespace qelvano::voice
