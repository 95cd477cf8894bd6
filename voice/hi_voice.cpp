// The six exported voice functions: argument checks in their documented order, then the
// codec of the record's type. State records live in caller memory of any alignment and
// are copied in and out; a call that fails stores nothing back.
#include <qelvano/hi_voice.h>

#include <cstddef>
#include <cstring>

#include "voice/voice_codec.h"

namespace qelvano::voice {
namespace {

static_assert(sizeof(VoiceCodecState) == HI_VOICE_STATE_BYTES);
static_assert(sizeof(VoiceTranscoderState) == HI_VOICE_TRANSCODER_STATE_BYTES);
static_assert(offsetof(VoiceTranscoderState, decoder) == 2048);
static_assert(sizeof(CodecRecord) <= sizeof(VoiceCodecState));
static_assert(kMaxFrameSize == HI_VOICE_MAX_FRAME_BYTES);
static_assert(kMaxDecodedSamples == HI_VOICE_MAX_DECODED_SAMPLES);
static_assert(kMaxEncodeSamples == HI_VOICE_MAX_ENCODE_SAMPLES);

constexpr size_t kTranscoderDecoderOffset = 2048;

// Reads only the leading two bytes, where CodecRecord keeps its type, so it works before the rest
// of the state is known to hold anything valid.
int16_t StoredType(const void *state)
{
    int16_t type;
    std::memcpy(&type, state, sizeof type);
    return type;
}

CodecRecord Load(const void *state)
{
    CodecRecord record;
    std::memcpy(&record, state, sizeof record);
    return record;
}

void Store(void *state, const CodecRecord &record) { std::memcpy(state, &record, sizeof record); }

// The type is cut to 16 bits before the lookup, so 65537 resets to type 1. The unsupported
// argument is the error code the caller wants for an unknown type.
int32_t Reset(void *state, int32_t type, int32_t unsupported)
{
    if (!state)
        return HI_ERR_VOICE_NULL_STATE;
    const int16_t t = int16_t(type);
    CodecRecord record;
    if (!ResetRecord(record, t)) {
        // An unsupported type is still written, without the rest of the record, so later frame
        // calls on this state fail on its type instead of running the codec it held before.
        std::memcpy(state, &t, sizeof t);
        return unsupported;
    }
    Store(state, record);
    return HI_VOICE_OK;
}

int32_t Encode(void *state, const int16_t *samples, uint8_t *frame, int32_t count)
{
    if (!state)
        return HI_ERR_VOICE_NULL_STATE;
    if (!samples)
        return HI_ERR_VOICE_NULL_INPUT;
    if (!frame)
        return HI_ERR_VOICE_NULL_OUTPUT;
    // The count is cut to 16 bits before the range test: 65696 counts as 160, while 32768 becomes
    // -32768 and is refused.
    const int n = int16_t(count);
    if (n <= 0 || n > kMaxEncodeSamples)
        return HI_ERR_VOICE_SAMPLE_COUNT;
    const int16_t type = StoredType(state);
    if (!IsCodecType(type))
        return HI_ERR_VOICE_ENC_TYPE;

    // Built aside, so that samples and frame may overlap.
    const bool stateless = IsStateless(type);
    CodecRecord record;
    if (stateless)
        record.type = type;
    else
        record = Load(state);
    // Must come before EncodePayload: an IMA step index of 100, say, would read past the 89-entry
    // step table.
    if (!RecordInRange(record))
        return HI_ERR_VOICE_STATE;
    uint8_t built[kFrameHeaderSize + kMaxPayloadSize];
    const size_t words = EncodePayload(record, samples, size_t(n), built + kFrameHeaderSize);
    built[0] = uint8_t(kFrameMarker);
    built[1] = uint8_t(kFrameMarker >> 8);
    // The length fits its byte: the longest payload is G.711 with 481 samples, 240 words, which
    // makes a 484-byte frame.
    built[2] = uint8_t(words);
    built[3] = 0;
    std::memcpy(frame, built, kFrameHeaderSize + 2 * words);
    if (!stateless)
        Store(state, record);
    return HI_VOICE_OK;
}

// Once the pointers pass, count is zeroed so that every later failure leaves it at 0, which
// HI_VOICE_TransCodeFrame relies on. The frame must hold 4 + 2 * frame[2] bytes, as no buffer
// length is passed in.
int32_t Decode(void *state, const uint8_t *frame, int16_t *samples, int16_t *count)
{
    if (!state)
        return HI_ERR_VOICE_NULL_STATE;
    if (!frame)
        return HI_ERR_VOICE_NULL_INPUT;
    if (!samples || !count)
        return HI_ERR_VOICE_NULL_OUTPUT;
    *count = 0;
    // Only the low two bits of the second byte count: 0x01 and 0x05 pass, 0x00, 0x02 and 0x03 do
    // not.
    const uint16_t marker = uint16_t(frame[0] | frame[1] << 8);
    if ((marker & kFrameMarkerMask) != kFrameMarker)
        return HI_ERR_VOICE_FRAME_MARKER;
    const size_t words = frame[2];
    if (words == 0)
        return HI_ERR_VOICE_FRAME_LENGTH;
    const int16_t type = StoredType(state);
    if (!IsCodecType(type))
        return HI_ERR_VOICE_DEC_TYPE;
    const TypeInfo &info = *Lookup(type);
    CodecRecord record;
    if (info.family != Family::G711) {
        record = Load(state);
        if (!RecordInRange(record))
            return HI_ERR_VOICE_STATE;
    }
    // Refuses a length the type cannot have before anything is decoded. For G.711, 80 words give
    // 160 samples and pass; 81 give 162, not a multiple of 80, and fail.
    const auto n = DecodedLength(type, words);
    if (!n)
        return HI_ERR_VOICE_FRAME_LENGTH;

    if (info.family == Family::G711) {
        // No state to load or store.
        G711DecodeBlock(info.law, info.swapped, frame + kFrameHeaderSize, words, samples);
    } else {
        // Fails only for an IMA header whose step index is above 88; the return skips Store, so
        // the caller's state keeps its old values.
        if (!DecodePayload(record, frame + kFrameHeaderSize, words, samples))
            return HI_ERR_VOICE_FRAME_LENGTH;
        Store(state, record);
    }
    *count = int16_t(*n);
    return HI_VOICE_OK;
}

} // namespace
} // namespace qelvano::voice

using namespace qelvano::voice;

int32_t HI_VOICE_EncReset(VoiceCodecState *state, int32_t type)
{
    return Reset(state, type, HI_ERR_VOICE_ENC_TYPE);
}

int32_t HI_VOICE_DecReset(VoiceCodecState *state, int32_t type)
{
    return Reset(state, type, HI_ERR_VOICE_DEC_TYPE);
}

int32_t HI_VOICE_EncodeFrame(VoiceCodecState *state, const int16_t *samples, uint8_t *frame,
                             int32_t count)
{
    return Encode(state, samples, frame, count);
}

// The samples buffer needs room for 488 values: type 67 accepts up to 122 words at 4 samples each.
int32_t HI_VOICE_DecodeFrame(VoiceCodecState *state, const uint8_t *frame, int16_t *samples,
                             int16_t *count)
{
    return Decode(state, frame, samples, count);
}

int32_t HI_VOICE_TransCodeReset(VoiceTranscoderState *state, int32_t type)
{
    if (!state)
        return HI_ERR_VOICE_NULL_TRANSCODER;
    int16_t decoderType;
    int16_t encoderType;
    // Each case pairs the type of the incoming frames with that of the outgoing ones. An unknown
    // type returns before either half is changed.
    switch (int16_t(type)) {
    case HI_VOICE_TRANSCODE_ALAW_SWAP: decoderType = 65, encoderType = 1; break;
    case HI_VOICE_TRANSCODE_ULAW_SWAP: decoderType = 66, encoderType = 2; break;
    case HI_VOICE_TRANSCODE_IMA_ADD_HEADER: decoderType = 67, encoderType = 3; break;
    case HI_VOICE_TRANSCODE_ADPCM16_TO_G726: decoderType = 68, encoderType = 4; break;
    default: return HI_ERR_VOICE_TRANSCODE_TYPE;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(state);
    Reset(bytes + kTranscoderDecoderOffset, decoderType, HI_ERR_VOICE_DEC_TYPE);
    Reset(bytes, encoderType, HI_ERR_VOICE_ENC_TYPE);
    return HI_VOICE_OK;
}

int32_t HI_VOICE_TransCodeFrame(VoiceTranscoderState *state, uint8_t *frame)
{
    if (!state)
        return HI_ERR_VOICE_NULL_TRANSCODER;
    if (!frame)
        return HI_ERR_VOICE_NULL_INPUT;
    auto *bytes = reinterpret_cast<unsigned char *>(state);
    const int16_t encoderType = StoredType(bytes);
    if (encoderType < 1 || encoderType > 4)
        return HI_ERR_VOICE_TRANSCODE_TYPE;

    if (encoderType == 1 || encoderType == 2) {
        // Byte order of G.711 pairs: the header is neither tested nor changed.
        uint8_t *payload = frame + kFrameHeaderSize;
        // Swaps in place, one word at a time: 11 22 33 44 becomes 22 11 44 33. A length of 0
        // changes nothing.
        for (size_t i = 0, words = frame[2]; i < words; i++) {
            const uint8_t first = payload[2 * i];
            payload[2 * i] = payload[2 * i + 1];
            payload[2 * i + 1] = first;
        }
        return HI_VOICE_OK;
    }
    // Both records are checked before the frame is touched.
    if (!RecordInRange(Load(bytes)) || !RecordInRange(Load(bytes + kTranscoderDecoderOffset)))
        return HI_ERR_VOICE_STATE;
    // Decode into a private buffer, then encode over the frame; when decoding fails the
    // count is 0, the encoder refuses it and the frame stays as it came.
    int16_t samples[kMaxDecodedSamples];
    int16_t count = 0;
    Decode(bytes + kTranscoderDecoderOffset, frame, samples, &count);
    // Encoding to type 3 adds its two header words, so the frame buffer needs 4 spare bytes: 40
    // words of type 67 give 160 samples, then 42 words. From type 68 to type 4 the length stays
    // the same.
    Encode(bytes, samples, frame, count);
    return HI_VOICE_OK;
}
