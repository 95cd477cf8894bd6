// What a container needs to know about the recording's video and sound, taken from the
// streams' own headers (MPEG-4 video object layer, H.264 parameter sets, MPEG audio frame
// headers) with the StreamHeader as the fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/stream_header.h"

namespace qelvano::exporter {

enum class VideoCodec { Mpeg4, H264 };

struct VideoParams {
    VideoCodec codec = VideoCodec::Mpeg4;
    uint16_t width = 0, height = 0;
    // MPEG-4: the headers before the first group of VOPs or VOP; H.264: the SPS and PPS
    // units in Annex B form. Empty when the key frame carries none.
    std::vector<uint8_t> extradata;

    bool SameStream(const VideoParams &o) const
    {
        return codec == o.codec && width == o.width && height == o.height;
    }
};

// The video codec a stream header names; nothing for an unknown code.
std::optional<VideoCodec> VideoCodecOf(uint32_t code);
std::string VideoCodecName(uint32_t code);

// Parameters from a key frame's payload; the picture size falls back to the header's when
// the payload's own headers do not say.
VideoParams ReadVideoParams(VideoCodec codec, std::span<const uint8_t> keyPayload,
                            const format::StreamHeader &header);

enum class SoundKind {
    None,  // no sound exported
    Mpeg,  // MPEG audio, copied
    G722,  // decoded to PCM by our G.722 decoder
    Voice, // voice-codec frames (G.711 mu-law), decoded to PCM
};

struct SoundParams {
    SoundKind kind = SoundKind::None;
    int sampleRate = 0;
    int channels = 0;
    int mpegLayer = 0; // Mpeg: 1 to 3, from the first frame header

    bool SameStream(const SoundParams &o) const
    {
        return kind == o.kind && sampleRate == o.sampleRate && channels == o.channels &&
               mpegLayer == o.mpegLayer;
    }
};

// The sound the header announces; kind None when it announces none. An unknown codec
// code gives None and a reason in *why.
SoundParams SoundOf(const format::StreamHeader &header, std::string *why);

} // namespace qelvano::exporter
