// Runs whole signals through the exported functions frame by frame.
#pragma once

#include <qelvano/hi_voice.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace qelvano::voice::test {

struct Frame {
    std::vector<uint8_t> bytes; // exactly 4 + 2 * L
    size_t Words() const { return bytes.size() > 2 ? bytes[2] : 0; }
    const uint8_t *Payload() const { return bytes.data() + 4; }
};

// Encodes the signal in blocks of `block` samples with a freshly reset encoder.
inline std::vector<Frame> EncodeSignal(int type, const std::vector<int16_t> &signal, int block)
{
    VoiceCodecState state;
    EXPECT_EQ(HI_VOICE_EncReset(&state, type), 0);
    std::vector<Frame> frames;
    for (size_t at = 0; at + size_t(block) <= signal.size(); at += size_t(block)) {
        uint8_t buffer[HI_VOICE_MAX_FRAME_BYTES];
        EXPECT_EQ(HI_VOICE_EncodeFrame(&state, signal.data() + at, buffer, block), 0);
        frames.push_back({std::vector<uint8_t>(buffer, buffer + 4 + 2 * buffer[2])});
    }
    return frames;
}

// Decodes the frames in order with a freshly reset decoder.
inline std::vector<int16_t> DecodeFrames(int type, const std::vector<Frame> &frames)
{
    VoiceCodecState state;
    EXPECT_EQ(HI_VOICE_DecReset(&state, type), 0);
    std::vector<int16_t> out;
    for (const Frame &f : frames) {
        int16_t samples[HI_VOICE_MAX_DECODED_SAMPLES];
        int16_t count = -1;
        EXPECT_EQ(HI_VOICE_DecodeFrame(&state, f.bytes.data(), samples, &count), 0);
        out.insert(out.end(), samples, samples + count);
    }
    return out;
}

} // namespace qelvano::voice::test
