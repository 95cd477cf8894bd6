// The codec types behind the exported voice functions: the state record every call
// works on, and one frame's payload encoded or decoded by the record's type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

bool IsCodecType(int16_t type);

// Start values for a supported type; false (and nothing set) for any other.
bool ResetRecord(CodecRecord &record, int16_t type);

// Runs n samples (1 to kMaxEncodeSamples) through the record's encoder, writes the
// payload and returns its length in words. The record's type must be supported.
size_t EncodePayload(CodecRecord &record, const int16_t *samples, size_t n, uint8_t *payload);

// Samples a payload of `words` words yields for the record's type; no value when the
// length is not valid for it.
std::optional<size_t> DecodedLength(int16_t type, size_t words);

// Decodes a payload of a valid length into samples; false when its content is rejected
// (an IMA ADPCM step index above 88), with the record unchanged.
bool DecodePayload(CodecRecord &record, const uint8_t *payload, size_t words, int16_t *samples);

} // namespace qelvano::voice
