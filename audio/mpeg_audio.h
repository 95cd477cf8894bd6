// MPEG audio for the recorder's sound of audio codec code 85: payloads of one stream are
// collected in an assembly buffer, complete MPEG-1/2 layer II and III frames are found by
// their headers and each is decoded by libmpg123 straight into the caller's output area.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "audio/mpg123_decoder.h"

namespace qelvano::audio {

inline constexpr int32_t kAssemblyBufferSize = 32768;
inline constexpr int32_t kMaxCarryOver = 16384;
// The most PCM one frame yields: 1152 samples of two 16-bit channels.
inline constexpr int32_t kMaxFramePcmBytes = 4608;

// One stream's decoder.
struct MpegAudioDecoder {
    std::array<uint8_t, kAssemblyBufferSize> assembly{}; // zeroed at creation
    int32_t held = 0;       // bytes at the start of assembly not yet consumed
    int32_t sampleRate = 0; // the configured rate: 16000, 24000 or 32000
    Mpg123Decoder library;  // the decoding library's decoder for this stream

    MpegAudioDecoder(int32_t rate, Mpg123Decoder decoder)
        : sampleRate(rate), library(std::move(decoder))
    {
    }
};

// The record the caller owns, fields in the order the audio player fills them.
struct MpegAudioContext {
    std::unique_ptr<MpegAudioDecoder> decoder; // none until create succeeds
    const uint8_t *input = nullptr;            // payload bytes
    int32_t inputLength = 0;                   // payload length in bytes
    uint8_t *output = nullptr;                 // output area for 16-bit PCM
    int32_t outputLength = 0; // decode: in, the area's size in bytes; out, PCM bytes written
};

enum class MpegAudioOperation : int32_t {
    Create = 0,      // argument: sample rate; 0, or -1 for another rate or without memory
    Decode = 1,      // assemble the payload and decode complete frames; 0
    Destroy = 2,     // free the decoder; 0
    GlobalStart = 3, // library start-up: make decodes take the process-wide lock; 0
    GlobalEnd = 4,   // library shut-down: decodes run without it again; 0
};

// The entry point. The context may be null for GlobalStart and GlobalEnd; with a null
// context Create returns -1 and Decode and Destroy do nothing. Create first frees a
// decoder the context still holds. Decode without a decoder decodes nothing and reports
// 0 bytes. Other operation numbers return -1. Never throws.
int32_t MpegAudioCodec(MpegAudioContext *context, MpegAudioOperation operation,
                       int32_t argument) noexcept;

// The process-wide start and end the library's first QELVANO_Initial and last
// QELVANO_Free call (operations 3 and 4).
void MpegAudioGlobalStart() noexcept;
void MpegAudioGlobalEnd() noexcept;

} // namespace qelvano::audio
