// SoundDecoder: the one shape of the three sound codecs the audio player plays (MPEG
// audio, G.722, voice-codec frames): a stream's payloads in, in stream order, 16-bit PCM
// out, counted in samples (16-bit words, all channels), never more than the room given.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace qelvano::audio {

struct DecodeOutcome {
    int32_t samples = 0; // 16-bit samples written; 0 when the payload gave nothing
    // The decoder's state is no longer usable: the caller replaces it (Fresh()) and drops
    // the payload.
    bool fault = false;
};

class SoundDecoder {
public:
    virtual ~SoundDecoder() = default;

    // Decodes one payload into `pcm`. A payload whose output would not fit `pcm` gives
    // nothing (MPEG audio: frames that find less than one frame's room are consumed
    // without output). Bytes of any value are safe: nothing outside `payload` is read and
    // nothing outside `pcm` is written.
    virtual DecodeOutcome Decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) = 0;
    // A new decoder of the same codec and rate, with fresh state; null when it cannot be
    // made.
    virtual std::unique_ptr<SoundDecoder> Fresh() const = 0;
};

// The decoder for an audio codec code of the StreamHeader: 85 MPEG audio (sampleRate
// 16000, 24000 or 32000), 254 G.722 at 48 kbit/s, 20 voice-codec frames (G.711 mu-law,
// decoder type 2). Null for another code, another MPEG rate, or when it cannot be made.
std::unique_ptr<SoundDecoder> CreateSoundDecoder(int32_t codec, int32_t sampleRate);

} // namespace qelvano::audio
