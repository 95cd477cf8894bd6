// MPEG-1/2/2.5 audio (ISO/IEC 11172-3, 13818-3) streams cut into frames.
#include "tools/elementary/elementary.h"

namespace qelvano::elementary {
namespace {

// kbit/s by [MPEG-1 or not][layer - 1][bitrate_index]; 0: free format or invalid.
constexpr int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000}; // MPEG-1; halved for 2, quartered for 2.5

} // namespace

bool ParseMpegAudioHeader(const uint8_t *p, MpegAudioHeader &h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (p[1] >> 3) & 3; // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layerBits = (p[1] >> 1) & 3;   // 1: III, 2: II, 3: I
    const int rateIndex = p[2] >> 4;
    const int srIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (versionBits == 1 || layerBits == 0 || srIndex == 3)
        return false;
    const bool mpeg1 = versionBits == 3;
    h.version = mpeg1 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.bitRate = kBitRates[mpeg1 ? 0 : 1][h.layer - 1][rateIndex];
    if (h.bitRate == 0)
        return false;
    h.sampleRate = kSampleRates[srIndex] >> (mpeg1 ? 0 : versionBits == 2 ? 1 : 2);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    const size_t rate = size_t(h.bitRate) * 1000;
    switch (h.layer) {
    case 1:
        h.samples = 384;
        h.frameSize = (12 * rate / size_t(h.sampleRate) + size_t(padding)) * 4;
        break;
    case 2:
        h.samples = 1152;
        h.frameSize = 144 * rate / size_t(h.sampleRate) + size_t(padding);
        break;
    default:
        h.samples = mpeg1 ? 1152 : 576;
        h.frameSize = (mpeg1 ? 144 : 72) * rate / size_t(h.sampleRate) + size_t(padding);
        break;
    }
    return h.frameSize > 4;
}

AudioStream SplitMpegAudio(std::span<const uint8_t> bytes)
{
    AudioStream out;
    const size_t n = bytes.size();
    size_t p = 0;
    while (p + 4 <= n) {
        MpegAudioHeader h;
        if (!ParseMpegAudioHeader(bytes.data() + p, h)) {
            ++p;
            continue;
        }
        if (h.frameSize > n - p)
            break; // cut short by the end of the stream
        // Outside a run of frames, a header counts only when another frame or the end
        // of the stream follows it, so that stray FF Ex bytes are not taken for one.
        MpegAudioHeader next;
        const size_t q = p + h.frameSize;
        if (out.frames.empty() || out.frames.back().offset + out.frames.back().size != p) {
            if (q + 4 <= n && !ParseMpegAudioHeader(bytes.data() + q, next)) {
                ++p;
                continue;
            }
        }
        if (out.frames.empty())
            out.format = h;
        out.frames.push_back({p, h.frameSize, true});
        p = q;
    }
    if (out.frames.empty())
        out.error = "no MPEG audio frame found";
    return out;
}

} // namespace qelvano::elementary
