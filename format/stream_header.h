// StreamHeader: the 60-byte (version 1) or 72-byte (version 2) description of a channel
// at the start of a recording or handed to a stream player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/bytes.h"
#include "platform/bits.h"

namespace qelvano::format {

inline constexpr size_t kStreamHeaderV1Size = 60;
inline constexpr size_t kStreamHeaderV2Size = 72;
inline constexpr size_t kMagicSize = 16;
inline constexpr char kMagic[] = "KESTRAVONIDEX"; // 13 characters, then a zero byte

inline constexpr uint32_t kVideoDivx = platform::FourCC('D', 'I', 'V', 'X'); // MPEG-4 Part 2
inline constexpr uint32_t kVideoH264 = platform::FourCC('H', '2', '6', '4');
// Whether the library has a decoder for a video codec code.
inline constexpr bool DecodableVideo(uint32_t codec) { return codec == kVideoDivx || codec == kVideoH264; }
inline constexpr uint16_t kAudioMpeg = 85;
inline constexpr uint16_t kAudioG722 = 254;
inline constexpr uint16_t kAudioVoice = 20;

struct StreamHeader {
    uint8_t magic[kMagicSize] = {};
    uint32_t version = 0;
    uint32_t videoCodec = 0;     // four characters in file order (kVideoDivx, kVideoH264)
    uint32_t secondCodec = 0;    // carried, not read
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t audioCodec = 0;     // kAudioMpeg, kAudioG722, kAudioVoice
    uint16_t hasAudio = 0;       // nonzero: the channel carries sound
    uint16_t channels = 0;
    uint16_t audioBitRate = 0;   // kbit/s
    uint32_t sampleRate = 0;     // samples per second
    uint32_t frameCount = 0;     // written by recording, never read
    uint32_t firstTimestamp = 0; // milliseconds
    uint32_t lastTimestamp = 0;  // milliseconds
    uint32_t reserved56 = 0;     // carried
    uint32_t firstCarried = 0;   // version 2: carried value of the first frame
    uint32_t lastCarried = 0;    // version 2: carried value of the last frame
    uint32_t reserved68 = 0;     // version 2, carried

    // Bytes this header occupies: 72 for version 2, otherwise 60.
    size_t Size() const { return version == 2 ? kStreamHeaderV2Size : kStreamHeaderV1Size; }
    bool MagicMatches() const;
    bool VersionKnown() const { return version == 1 || version == 2; }
    void SetMagic();
};

// True when the first 14 bytes are the magic's 13 characters and its zero byte.
bool MagicMatches(const uint8_t *bytes);

// Reads a header from at least 60 bytes; the version-2 fields are read when the buffer
// holds 72 bytes or more, otherwise they stay 0.
StreamHeader ParseStreamHeader(std::span<const uint8_t> bytes);

// Writes the header's first Size() bytes (or fewer when out is shorter); returns the
// count written.
size_t SerializeStreamHeader(const StreamHeader &header, std::span<uint8_t> out);

} // namespace qelvano::format
