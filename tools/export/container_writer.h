// ContainerWriter: one output file in MP4, Matroska or MOV, written by libavformat. Video
// packets are copied with their key flags and millisecond times; MPEG audio frames are
// copied; decoded sound is stored as 16-bit PCM, or in MP4 (which has no place for PCM
// that every player reads) encoded with libavcodec's AAC encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/export/av_handles.h"
#include "tools/export/stream_params.h"

namespace qelvano::exporter {

enum class Container { Mp4, Matroska, Mov };

// The container's metadata: (key, value) pairs as libavformat names them ("title",
// "comment", "creation_time" in ISO 8601).
using Metadata = std::vector<std::pair<std::string, std::string>>;

// The container an output name asks for by its extension (.mp4 .m4v, .mkv, .mov).
std::optional<Container> ContainerFor(const std::string &path);
const char *ContainerName(Container c);

class ContainerWriter {
public:
    // Creates path (replacing a file there) and writes the container's header with the
    // metadata. sound.kind None writes video only. On failure returns nothing and sets
    // error.
    static std::unique_ptr<ContainerWriter> Open(const std::string &path, Container container,
                                                 const VideoParams &video, const SoundParams &sound,
                                                 const Metadata &metadata, std::string &error);
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter &) = delete;
    ContainerWriter &operator=(const ContainerWriter &) = delete;

    // One picture at time ms from the start of the output; the payload must stay valid
    // until the next call or Finish (it is held back for its duration). Times must rise; a time at
    // or before the previous one is moved 1 ms past it (counted in AdjustedTimes).
    bool WriteVideo(std::span<const uint8_t> payload, int64_t ms, bool key);
    // One MPEG audio frame of `samples` samples at sample position pts.
    bool WriteMpegAudio(std::span<const uint8_t> frame, int64_t pts, int samples);
    // Decoded samples (interleaved when stereo) at sample position pts, which must not be
    // before the end of the previous call's samples.
    bool WritePcm(std::span<const int16_t> samples, int64_t pts);
    // Writes what is held back, drains the encoder and writes the trailer.
    bool Finish();

    const std::string &Error() const { return error_; }
    uint64_t AdjustedTimes() const { return adjusted_; }
    uint64_t Pictures() const { return pictures_; }

private:
    ContainerWriter() = default;
    bool Fail(const std::string &what, int code);
    bool Mux(AVPacket *packet, AVStream *stream, AVRational from);
    bool FlushHeldPicture(int64_t nextMs);
    bool EncodeAac(bool flush);
    bool WritePcmPacket(std::span<const int16_t> samples, int64_t pts);
    // Samples that follow the previous ones without a gap.
    bool AppendPcm(std::span<const int16_t> samples, int64_t pts);

    OutputContextPtr output_;
    AVStream *videoStream_ = nullptr;
    AVStream *soundStream_ = nullptr;
    SoundParams sound_;
    CodecContextPtr aac_;
    FramePtr aacFrame_;
    PacketPtr packet_;
    std::vector<int16_t> aacPending_; // samples not yet in a whole encoder frame
    int64_t aacNextPts_ = 0;          // sample position of aacPending_'s first sample
    std::optional<int64_t> pcmEnd_;   // sample position after the last PCM written
    // The picture held back until the next one gives its duration.
    std::span<const uint8_t> heldPayload_;
    int64_t heldMs_ = 0;
    bool heldKey_ = false, holding_ = false;
    int64_t lastDuration_ = 40;
    std::optional<int64_t> lastMs_;
    uint64_t adjusted_ = 0, pictures_ = 0;
    std::string error_;
};

} // namespace qelvano::exporter
