// The voice decoders and transcoders on arbitrary frames. The input is cut into frames
// by their own length bytes (a last frame that runs short is padded with zeros); each
// frame is given in a block of exactly its 4 + 2 * L bytes, so that a read past it is
// seen. Every decoder type (and two unsupported ones) decodes the whole sequence from a
// reset state; every transcoder type converts it, frame by frame, in place. The encoders
// are run on the same bytes taken as samples.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzzer.h"
#include "qelvano/hi_voice.h"

namespace {

constexpr int32_t kDecoderTypes[] = {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68, 0, 8};
constexpr int32_t kTranscoderTypes[] = {97, 98, 99, 100};

// A failed check names its line, then aborts so that the fuzzer keeps the input.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}

std::vector<std::vector<uint8_t>> SplitFrames(const uint8_t *data, size_t size)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    while (pos < size) {
        const size_t words = pos + 2 < size ? data[pos + 2] : 0;
        const size_t length = 4 + 2 * words;
        const size_t have = std::min(length, size - pos);
        std::vector<uint8_t> frame(length, 0);
        std::memcpy(frame.data(), data + pos, have);
        frames.push_back(std::move(frame));
        pos += have;
    }
    return frames;
}

// The encoders on samples taken from the input, their count from its first two bytes
// (out-of-range counts included). A frame written must decode with the same type; a
// whole number of 80-sample blocks, which every decoder accepts, comes back whole (as
// far as the framing carries it).
void EncodeAndDecode(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const int32_t count = (data[0] | data[1] << 8) % (HI_VOICE_MAX_ENCODE_SAMPLES + 8);
    auto samples = std::make_unique<int16_t[]>(HI_VOICE_MAX_ENCODE_SAMPLES + 8);
    for (int32_t i = 0; i < count; i++) {
        const size_t at = 2 + 2 * size_t(i);
        samples[i] = int16_t(at + 1 < size ? data[at] | data[at + 1] << 8 : i * 37);
    }
    for (int32_t type : kDecoderTypes) {
        VoiceCodecState encoder;
        HI_VOICE_EncReset(&encoder, type);
        auto frame = std::make_unique<uint8_t[]>(HI_VOICE_MAX_FRAME_BYTES);
        if (HI_VOICE_EncodeFrame(&encoder, samples.get(), frame.get(), count) != HI_VOICE_OK)
            continue;
        Require(count >= 1 && count <= HI_VOICE_MAX_ENCODE_SAMPLES);
        const size_t length = 4 + 2 * size_t(frame[2]);
        Require(length <= HI_VOICE_MAX_FRAME_BYTES);
        auto exact = std::make_unique<uint8_t[]>(length);
        std::memcpy(exact.get(), frame.get(), length);
        VoiceCodecState decoder;
        Require(HI_VOICE_DecReset(&decoder, type) == HI_VOICE_OK);
        auto decoded = std::make_unique<int16_t[]>(HI_VOICE_MAX_DECODED_SAMPLES);
        int16_t got = -1;
        const int32_t result = HI_VOICE_DecodeFrame(&decoder, exact.get(), decoded.get(), &got);
        const bool ima = type == 3 || type == 35 || type == 67;
        if (count % 80 == 0 || (ima && count >= 4)) {
            Require(result == HI_VOICE_OK);
            // Type 35 keeps the first sample and whole groups of four after it.
            if (count % 80 == 0)
                Require(got == (type == 35 ? (count - 1) / 4 * 4 + 1 : count));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EncodeAndDecode(data, size);
    const auto frames = SplitFrames(data, size);

    for (int32_t type : kDecoderTypes) {
        VoiceCodecState state;
        HI_VOICE_DecReset(&state, type);
        for (const auto &frame : frames) {
            auto exact = std::make_unique<uint8_t[]>(frame.size());
            std::memcpy(exact.get(), frame.data(), frame.size());
            auto samples = std::make_unique<int16_t[]>(HI_VOICE_MAX_DECODED_SAMPLES);
            int16_t count = -1;
            const int32_t result = HI_VOICE_DecodeFrame(&state, exact.get(), samples.get(), &count);
            Require(count >= 0 && count <= HI_VOICE_MAX_DECODED_SAMPLES);
            Require(result == HI_VOICE_OK || count == 0);
            // The decoder never changes the frame it reads.
            Require(std::memcmp(exact.get(), frame.data(), frame.size()) == 0);
        }
    }

    for (int32_t type : kTranscoderTypes) {
        VoiceTranscoderState state;
        Require(HI_VOICE_TransCodeReset(&state, type) == HI_VOICE_OK);
        for (const auto &frame : frames) {
            // Adding the header writes 4 bytes more than the frame held.
            const size_t room = frame.size() + (type == 99 ? 4 : 0);
            auto exact = std::make_unique<uint8_t[]>(room);
            std::memcpy(exact.get(), frame.data(), frame.size());
            Require(HI_VOICE_TransCodeFrame(&state, exact.get()) == HI_VOICE_OK);
        }
    }
    return 0;
}
