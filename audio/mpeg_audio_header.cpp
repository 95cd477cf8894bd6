/*
 * Decides from one 32-bit header word whether a frame fits a stream and how many bytes it spans.
 * Both answers come from bit fields that index constant tables. No state is kept between calls;
 * the validity test belongs first, since the length calculation rejects fewer words.
 */
#include "audio/mpeg_audio_header.h"

#include <array>

namespace qelvano::audio {

namespace {

// Header fields (bit 31 first).
constexpr uint32_t kSyncMask = 0xFFE00000;
constexpr uint32_t Version(uint32_t h) { return (h >> 19) & 1; } // 1: MPEG-1, 0: MPEG-2
constexpr uint32_t Layer(uint32_t h) { return (h >> 17) & 3; }   // 3: I, 2: II, 1: III
constexpr uint32_t BitrateIndex(uint32_t h) { return (h >> 12) & 15; }
constexpr uint32_t SamplingIndex(uint32_t h) { return (h >> 10) & 3; }
constexpr uint32_t Padding(uint32_t h) { return (h >> 9) & 1; }

constexpr uint32_t kLayerI = 3;
constexpr uint32_t kLayerII = 2;

// Bitrates in kbit/s by bitrate index 0..14. MPEG-2 layers II and III share one table.
constexpr std::array<int32_t, 15> kMpeg1LayerII = {0,   32,  48,  56,  64,  80,  96, 112,
                                                   128, 160, 192, 224, 256, 320, 384};
constexpr std::array<int32_t, 15> kMpeg1LayerIII = {0,   32,  40,  48,  56,  64,  80, 96,
                                                    112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int32_t, 15> kMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                            64, 80, 96, 112, 128, 144, 160};

// Sample rates by version and sampling index 0..2.
constexpr std::array<std::array<int32_t, 3>, 2> kSampleRates = {{
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
}};

int32_t Bitrate(uint32_t h)
{
    const uint32_t index = BitrateIndex(h);
    if (!Version(h))
        return kMpeg2[index];
    return Layer(h) == kLayerII ? kMpeg1LayerII[index] : kMpeg1LayerIII[index];
}

int32_t SampleRate(uint32_t h) { return kSampleRates[Version(h)][SamplingIndex(h)]; }

} // namespace

bool MpegAudioHeaderValid(uint32_t h, int32_t sampleRate)
{
    if ((h & kSyncMask) != kSyncMask)
        return false;
    const uint32_t layer = Layer(h);
    if (layer == 0 || layer == kLayerI)
        return false;
    const uint32_t bitrate = BitrateIndex(h);
    // Must precede the lookups below: bitrate index 15 lies past the 15 table entries, sampling
    // index 3 past the three rates.
    if (bitrate == 0 || bitrate == 15 || SamplingIndex(h) == 3)
        return false;
    // Rounding down to thousands leaves 16000, 24000 and 32000 intact; 44100 becomes 44000 and
    // matches none of them.
    return Bitrate(h) != 0 && SampleRate(h) / 1000 * 1000 == sampleRate;
}

int32_t MpegAudioFrameLength(uint32_t h)
{
    if (BitrateIndex(h) == 15 || SamplingIndex(h) == 3)
        return 0; // not a frame header: no table entry
    // Samples per frame / 8 x 1000: 1152 gives 144000, 576 gives 72000.
    const int32_t slots = (Layer(h) == kLayerII || Version(h)) ? 144000 : 72000;
    // Multiplying first keeps the half in 144000 / 32000 = 4.5: MPEG-1 layer II at 384 kbit/s
    // gives 1728, or 1729 padded.
    return int32_t(Padding(h)) + slots * Bitrate(h) / SampleRate(h);
}

} // namespace qelvano::audio
