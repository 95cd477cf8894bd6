// The voice decoders and transcoders on arbitrary frames. The input is cut into frames
// by their own length bytes (a last frame that runs short is padded with zeros); each
// frame is given in a block of exactly its 4 + 2 * L bytes, so that a read past it is
// seen. Every decoder type (and two unsupported ones) decodes the whole sequence from a
// reset state; every transcoder type converts it, frame by frame, in place.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzzer.h"
#include "qelvano/hi_voice.h"

namespace {

constexpr int32_t kDecoderTypes[] = {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68, 0, 8};
constexpr int32_t kTranscoderTypes[] = {97, 98, 99, 100};

void Require(bool condition)
{
    if (!condition)
        std::abort();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
