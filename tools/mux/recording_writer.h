// Lays out a recording in the container format from cut elementary streams: the
// StreamHeader, pictures and sound frames interleaved by time, optional embedded
// headers, and damage on demand for the readers' tests. Several video streams play one
// after the other, each later one announced by an embedded header at its first picture,
// as a recorder writes a channel whose picture size or codec changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "format/frame_header.h"
#include "format/stream_header.h"
#include "tools/elementary/elementary.h"

namespace qelvano::mux {

struct VideoInput {
    std::span<const uint8_t> bytes;
    elementary::VideoStream stream;
    uint32_t codec = 0; // format::kVideoDivx or format::kVideoH264
};

struct AudioInput {
    std::span<const uint8_t> bytes;
    elementary::AudioStream stream;
};

// Garbage bytes written after a frame (file order, counting from 0).
struct Garbage {
    size_t afterFrame = 0;
    size_t count = 0;
};

// A byte of a frame (header included) XORed with a mask.
struct BitFlip {
    size_t frame = 0;
    size_t offset = 0;
    uint8_t mask = 0x01;
};

// Bytes left out at the end of a frame's payload, as a recorder that lost data writes
// it: the header still announces the whole frame.
struct Cut {
    size_t frame = 0;
    size_t count = 0;
};

// A frame whose header announces a video length of its own (the bytes written stay).
struct LengthOverride {
    size_t frame = 0;
    int32_t videoLength = 0;
};

// An embedded header at a picture that says another codec or picture size than the
// stream has (long form).
struct EmbeddedOverride {
    std::optional<uint32_t> codec;
    std::optional<uint16_t> width, height;
};

struct MuxOptions {
    uint32_t rateNum = 25; // pictures per second, as a fraction
    uint32_t rateDen = 1;
    uint32_t startTimestamp = 0; // ms; the range may wrap past 0xFFFFFFFF
    // When not empty: the time of each picture of the recording in file order (ms from
    // startTimestamp), in place of its place at the frame rate: a stream with B-frames
    // stores its pictures in decoding order, each stamped with its own capture time.
    // Sound is interleaved behind the latest picture time so far.
    std::vector<uint32_t> pictureTimes;
    // Pictures of the stream before this one are left out, so that a recording can
    // begin in mid-GOP as one started by a recorder does; the sequence numbers go on
    // counting from the stream's last key picture. Picture numbers below count the
    // recording's own pictures from 0.
    size_t firstPicture = 0;
    format::FrameForm form = format::FrameForm::Short;
    uint32_t version = 1;
    std::set<size_t> embedAtPictures; // long form: a 60-byte StreamHeader follows these
    // Header fields that override what the streams say (of the first video stream: the
    // file header and the embedded headers of its pictures).
    std::optional<uint32_t> videoCodec;
    std::optional<uint16_t> width, height;
    std::optional<uint16_t> audioCodec, hasAudio;
    // Damage.
    std::vector<Garbage> garbage;
    size_t truncateLast = 0; // bytes cut off the end of the last frame
    std::vector<BitFlip> flips;
    std::vector<Cut> cuts;
    std::vector<LengthOverride> lengths;
    std::map<size_t, EmbeddedOverride> embedOverrides; // by picture
    uint32_t seed = 1; // for the garbage bytes
};

// What was written for one frame.
struct FrameRecord {
    uint64_t offset = 0; // of its frame header in the file
    format::FrameHeader header;
    size_t picture = 0; // picture number of a video frame, in the recording
};

struct Recording {
    std::vector<uint8_t> bytes;
    format::StreamHeader header;
    std::vector<FrameRecord> frames; // in file order, before damage
    std::string error;               // empty on success
};

// The video streams play in order; every stream after the first must begin with a key
// picture, and needs the long form: its first picture carries an embedded header with
// its own codec and picture size. Picture numbers (firstPicture, embedAtPictures, the
// frame records) count over all streams.
Recording WriteRecording(std::span<const VideoInput> videos, const AudioInput *audio,
                         const MuxOptions &options);

inline Recording WriteRecording(const VideoInput &video, const AudioInput *audio,
                                const MuxOptions &options)
{
    return WriteRecording(std::span(&video, 1), audio, options);
}

} // namespace qelvano::mux
