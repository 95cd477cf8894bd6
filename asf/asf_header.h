// Assembly of the ASF header (the header object with its four or five children) and the
// data object header that follows it, at open and again at close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asf/asf_layout.h"
#include "asf/content_text.h"

namespace qelvano::asf {

// Which streams a file carries.
enum StreamSet : int32_t { kAudioOnly = 0, kVideoOnly = 1, kAudioAndVideo = 2 };

// What the stream objects and the texts say; fixed from open to close.
struct StreamConfig {
    int32_t streams = kAudioAndVideo;
    uint16_t audioCodec = kAudioCodecMpeg; // the format tag
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0; // average bytes per second given by the player
    uint32_t fourcc = 0;   // first character in the low byte
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t packetSize = 8000;
    uint16_t preroll = 100; // ms
    ContentTexts texts;

    bool HasAudio() const { return streams == kAudioOnly || streams == kAudioAndVideo; }
    bool HasVideo() const { return streams == kVideoOnly || streams == kAudioAndVideo; }
};

// The values of the file properties and data objects that change from open to close.
struct FileTotals {
    uint64_t fileSize = 0;
    uint64_t creationTime = 0; // FILETIME: 100 ns since 1601-01-01 UTC
    uint64_t packetCount = 0;  // data object
    uint64_t propertiesPacketCount = 0xFFFFFFFF;
    uint64_t playDuration = 0; // 100 ns
    uint64_t sendDuration = 0; // 100 ns
    uint32_t flags = kFlagBroadcast;
    uint32_t maxBitrate = 0;
};

// Length of the header object for cfg (without the data object header); 0 when the
// stream set is not one of the three.
size_t HeaderLength(const StreamConfig &cfg);

// Writes the header object and the 50-byte data object header into out, which holds at
// least kMaxHeaderSize + kDataObjectHeaderSize bytes. Returns the bytes written, or 0
// when the stream set is not one of the three.
size_t BuildHeader(const StreamConfig &cfg, const FileTotals &totals, uint8_t *out);

} // namespace qelvano::asf
