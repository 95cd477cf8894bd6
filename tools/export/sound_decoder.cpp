#include "tools/export/sound_decoder.h"

#include <algorithm>

namespace qelvano::exporter {

std::unique_ptr<SoundDecoder> SoundDecoder::Create(SoundKind kind)
{
    std::unique_ptr<SoundDecoder> d(new SoundDecoder(kind));
    if (kind == SoundKind::G722) {
        if (audio::G722Codec(audio::G722Operation::Create, &d->g722_) != 0)
            return nullptr;
    } else if (kind == SoundKind::Voice) {
        if (HI_VOICE_DecReset(&d->voice_, HI_VOICE_G711_ULAW) != HI_VOICE_OK)
            return nullptr;
    } else {
        return nullptr;
    }
    return d;
}

SoundDecoder::~SoundDecoder()
{
    if (g722_.state)
        audio::G722Codec(audio::G722Operation::Destroy, &g722_);
}

size_t SoundDecoder::Decode(std::span<const uint8_t> payload, std::vector<int16_t> &pcm)
{
    const size_t before = pcm.size();
    if (kind_ == SoundKind::G722) {
        const size_t room = payload.size() / 3 * 8; // 8 samples per 3-byte group
        pcm.resize(before + room);
        g722_.input = payload.data();
        g722_.inputLength = int32_t(payload.size());
        g722_.output = pcm.data() + before;
        g722_.outputCount = int32_t(room);
        audio::G722Codec(audio::G722Operation::Decode, &g722_);
        pcm.resize(before + size_t(std::max(g722_.outputCount, 0)));
    } else {
        // Pieces of the largest voice frame; a piece that does not decode adds nothing.
        for (size_t at = 0; at < payload.size(); at += HI_VOICE_MAX_FRAME_BYTES) {
            // The decoder reads 4 + 2 * L bytes: a frame that claims more than its piece
            // holds is skipped rather than read past.
            const uint8_t *piece = payload.data() + at;
            const size_t n = std::min<size_t>(HI_VOICE_MAX_FRAME_BYTES, payload.size() - at);
            if (n < 4 || size_t(4 + 2 * piece[2]) > n)
                continue;
            int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
            int16_t count = 0;
            if (HI_VOICE_DecodeFrame(&voice_, piece, samples, &count) == HI_VOICE_OK && count > 0)
                pcm.insert(pcm.end(), samples, samples + count);
        }
    }
    return pcm.size() - before;
}

void MpegAudioFramer::Push(std::span<const uint8_t> payload)
{
    if (start_ > 0 && start_ == held_.size()) {
        held_.clear();
        start_ = 0;
    }
    held_.insert(held_.end(), payload.begin(), payload.end());
}

bool MpegAudioFramer::Next(MpegAudioFrame &frame)
{
    while (held_.size() - start_ >= 4) {
        const uint8_t *p = held_.data() + start_;
        elementary::MpegAudioHeader h;
        const bool agrees = elementary::ParseMpegAudioHeader(p, h) &&
                            (!first_ || (h.layer == format_.layer &&
                                         h.sampleRate == format_.sampleRate &&
                                         h.channels == format_.channels));
        if (!agrees) {
            ++start_;
            continue;
        }
        if (h.frameSize > held_.size() - start_)
            break; // the rest of the frame comes with the next payload
        frame.bytes.assign(p, p + h.frameSize);
        frame.header = h;
        start_ += h.frameSize;
        if (!first_) {
            first_ = true;
            format_ = h;
        }
        return true;
    }
    // Keep what may be the start of a frame; drop what was consumed.
    held_.erase(held_.begin(), held_.begin() + ptrdiff_t(start_));
    start_ = 0;
    return false;
}

} // namespace qelvano::exporter
