// Recoder: what lets a cut begin at any picture. The pictures of one key-frame interval
// are decoded from its key frame on, and those from the cut's first picture to the end
// of the interval are encoded again (H.264 with libx264, MPEG-4 Part 2 with libavcodec's
// encoder), the first of them as a key frame; from the next key frame on the recording
// is copied as it is. The encoders run without delay, so each picture's packet comes out
// of the call that took it, in order with the sound around it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/export/av_handles.h"
#include "tools/export/stream_params.h"

namespace qelvano::exporter {

struct EncodedPicture {
    std::vector<uint8_t> bytes; // with the stream's headers in front of a key picture
    int64_t ms = 0;
    bool key = false;
};

class Recoder {
public:
    // A decoder for the stream `source` describes, and an encoder of the same codec made
    // at the first picture to encode. Nothing, with the reason in error, when libavcodec
    // has no such encoder (an H.264 encoder needs libx264).
    static std::unique_ptr<Recoder> Create(const VideoParams &source, std::string &error);
    ~Recoder();
    Recoder(const Recoder &) = delete;
    Recoder &operator=(const Recoder &) = delete;

    // Decodes one picture of the interval, stamped ms; with encode set, encodes it and
    // appends its packet to out. False on a codec failure (Error() says which).
    bool Push(std::span<const uint8_t> payload, int64_t ms, bool encode, std::vector<EncodedPicture> &out);
    // Drains the encoder at the end of the interval.
    bool Flush(std::vector<EncodedPicture> &out);
    uint64_t Encoded() const { return encoded_; }
    const std::string &Error() const { return error_; }

private:
    Recoder() = default;
    bool Fail(const std::string &what, int code);
    bool OpenEncoder(const AVFrame &picture);
    bool Drain(std::vector<EncodedPicture> &out);

    VideoCodec codec_ = VideoCodec::H264;
    CodecContextPtr decoder_, encoder_;
    PacketPtr packet_;
    FramePtr frame_;
    bool first_ = true; // the next picture encoded is the key frame
    uint64_t encoded_ = 0;
    std::string error_;
};

} // namespace qelvano::exporter
