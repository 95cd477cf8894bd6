/*
 * Puts three codecs with different calling conventions behind SoundDecoder. CreateSoundDecoder
 * picks the adapter for a codec code, and Make allocates it and runs its Create, so a caller
 * receives either a decoder whose setup succeeded or null. Each adapter carries codec state from
 * one payload to the next, so an object serves a single stream. Nothing here locks, so calls on
 * one object must not overlap. Fresh goes back through the same factory and leaves the old object
 * untouched.
 */
#include "audio/sound_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/g722_decoder.h"
#include "audio/mpeg_audio.h"
#include "qelvano/hi_voice.h"

namespace qelvano::audio {

namespace {

inline constexpr int32_t kCodecMpegAudio = 85;
inline constexpr int32_t kCodecG722 = 254;
inline constexpr int32_t kCodecVoice = 20;

// MPEG audio frames assembled across payloads (mpeg_audio.h), decoded by libmpg123.
class MpegSoundDecoder final : public SoundDecoder {
public:
    explicit MpegSoundDecoder(int32_t rate) : rate_(rate) {}
    // Also runs when Create failed, because Make then drops the object, so Destroy has to accept a
    // context that holds no decoder.
    ~MpegSoundDecoder() override { MpegAudioCodec(&context_, MpegAudioOperation::Destroy, 0); }

    bool Create() { return MpegAudioCodec(&context_, MpegAudioOperation::Create, rate_) == 0; }

    DecodeOutcome Decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override
    {
        if (!context_.decoder)
            return {0, true};
        context_.input = payload.data();
        context_.inputLength = int32_t(payload.size());
        context_.output = reinterpret_cast<uint8_t *>(pcm.data());
        // The codec counts output in bytes: the field carries the room in and the bytes written
        // out. 2304 bytes written are returned as 1152 samples.
        context_.outputLength = int32_t(std::min<size_t>(pcm.size_bytes(), INT32_MAX));
        if (MpegAudioCodec(&context_, MpegAudioOperation::Decode, 0) != 0)
            return {0, true};
        return {context_.outputLength / 2, false};
    }

    std::unique_ptr<SoundDecoder> Fresh() const override
    {
        return CreateSoundDecoder(kCodecMpegAudio, rate_);
    }

private:
    const int32_t rate_;
    MpegAudioContext context_;
};

// G.722 at 48 kbit/s: whole 3-byte groups while their 8 samples fit.
class G722SoundDecoder final : public SoundDecoder {
public:
    ~G722SoundDecoder() override { G722Codec(G722Operation::Destroy, &context_); }

    bool Create() { return G722Codec(G722Operation::Create, &context_) == 0; }

    DecodeOutcome Decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override
    {
        if (!context_.state)
            return {0, true};
        // A payload whose output would pass the room is dropped whole, not cut.
        if (payload.size() / 3 * 8 > pcm.size())
            return {0, false};
        // Input and output point into the caller's memory, so they are set again on every call.
        context_.input = payload.data();
        context_.inputLength = int32_t(payload.size());
        context_.output = pcm.data();
        context_.outputCount = int32_t(std::min<size_t>(pcm.size(), INT32_MAX));
        if (G722Codec(G722Operation::Decode, &context_) != 0)
            return {0, true};
        return {context_.outputCount, false};
    }

    std::unique_ptr<SoundDecoder> Fresh() const override
    {
        return CreateSoundDecoder(kCodecG722, 0);
    }

private:
    G722Context context_;
};

// Voice-codec frames (G.711 mu-law), one per piece of at most the largest frame.
class VoiceSoundDecoder final : public SoundDecoder {
public:
    bool Create() { return HI_VOICE_DecReset(&state_, HI_VOICE_G711_ULAW) == HI_VOICE_OK; }

    DecodeOutcome Decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override
    {
        size_t total = 0;
        // Pieces start at fixed strides, so a skipped or short frame does not shift where the next
        // one is looked for.
        for (size_t pos = 0; pos < payload.size(); pos += HI_VOICE_MAX_FRAME_BYTES) {
            const std::span<const uint8_t> piece =
                payload.subspan(pos, std::min<size_t>(HI_VOICE_MAX_FRAME_BYTES, payload.size() - pos));
            // The decoder takes no length: a piece must hold the whole frame it declares.
            if (piece.size() < kFrameHeaderBytes ||
                kFrameHeaderBytes + 2 * size_t(piece[2]) > piece.size())
                continue;
            int16_t count = 0;
            const int32_t result = HI_VOICE_DecodeFrame(&state_, piece.data(), samples_, &count);
            // These two results condemn the state itself; other failures cost only this piece.
            if (result == HI_ERR_VOICE_NULL_STATE || result == HI_ERR_VOICE_DEC_TYPE)
                return {0, true};
            if (result != HI_VOICE_OK || count <= 0)
                continue;
            const size_t n = std::min<size_t>(size_t(count), HI_VOICE_MAX_DECODED_SAMPLES);
            // total never exceeds pcm.size(), so the subtraction cannot wrap. Samples copied from
            // earlier pieces stay in pcm but are reported as 0.
            if (n > pcm.size() - total)
                return {0, false}; // the frame's output does not fit: dropped whole
            std::memcpy(pcm.data() + total, samples_, n * sizeof(int16_t));
            total += n;
        }
        return {int32_t(total), false};
    }

    std::unique_ptr<SoundDecoder> Fresh() const override
    {
        return CreateSoundDecoder(kCodecVoice, 0);
    }

private:
    static constexpr size_t kFrameHeaderBytes = 4;
    VoiceCodecState state_{};
    // Decoding lands here first, since the decoder is not told how much room pcm has left.
    int16_t samples_[HI_VOICE_MAX_DECODED_SAMPLES];
};

template <typename D, typename... Args>
std::unique_ptr<SoundDecoder> Make(Args... args)
{
    std::unique_ptr<D> d;
    try {
        d = std::make_unique<D>(args...);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // On failure d goes out of scope, and the adapter's destructor releases whatever Create had
    // set up.
    if (!d->Create())
        return nullptr;
    return d;
}

} // namespace

std::unique_ptr<SoundDecoder> CreateSoundDecoder(int32_t codec, int32_t sampleRate)
{
    switch (codec) {
    case kCodecMpegAudio:
        // The rate is not checked here; one the codec refuses makes Create fail, and Make returns
        // null.
        return Make<MpegSoundDecoder>(sampleRate);
    case kCodecG722:
        return Make<G722SoundDecoder>();
    case kCodecVoice:
        return Make<VoiceSoundDecoder>();
    default:
        return nullptr;
    }
}

} // namespace qelvano::audio
