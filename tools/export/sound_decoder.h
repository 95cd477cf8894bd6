// Decoding of the sound that containers cannot carry as it is: G.722 (audio codec 254)
// with our G.722 decoder and voice-codec frames (codec 20) with our voice decoder, type 2
// (G.711 mu-law), in pieces of the largest voice frame, as the audio player decodes them.
// MPEG audio is copied; MpegAudioFramer cuts its payloads into whole frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/g722_decoder.h"
#include "qelvano/hi_voice.h"
#include "tools/elementary/elementary.h"
#include "tools/export/stream_params.h"

namespace qelvano::exporter {

class SoundDecoder {
public:
    // A decoder for G722 or Voice; nothing for other kinds or when the codec cannot be
    // made.
    static std::unique_ptr<SoundDecoder> Create(SoundKind kind);
    ~SoundDecoder();
    SoundDecoder(const SoundDecoder &) = delete;
    SoundDecoder &operator=(const SoundDecoder &) = delete;

    // Decodes one sound payload and appends its samples to pcm; returns how many.
    size_t Decode(std::span<const uint8_t> payload, std::vector<int16_t> &pcm);

private:
    explicit SoundDecoder(SoundKind kind) : kind_(kind) {}

    SoundKind kind_;
    audio::G722Context g722_;
    VoiceCodecState voice_{};
};

// One MPEG audio frame cut out of the payloads.
struct MpegAudioFrame {
    std::vector<uint8_t> bytes;
    elementary::MpegAudioHeader header;
};

// Collects payload bytes and gives whole frames whose header agrees with the first one's
// layer, rate and channels; bytes between frames are skipped.
class MpegAudioFramer {
public:
    void Push(std::span<const uint8_t> payload);
    // The next whole frame, if the bytes pushed hold one.
    bool Next(MpegAudioFrame &frame);
    // The first frame's header, once a frame was given.
    const elementary::MpegAudioHeader *Format() const { return first_ ? &format_ : nullptr; }

private:
    std::vector<uint8_t> held_;
    size_t start_ = 0; // bytes of held_ already consumed
    bool first_ = false;
    elementary::MpegAudioHeader format_;
};

} // namespace qelvano::exporter
