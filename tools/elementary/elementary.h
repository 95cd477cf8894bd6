// Elementary streams cut into the units a recording carries: pictures of MPEG-4 Part 2
// and H.264 Annex B video, frames of MPEG audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelvano::elementary {

// One unit of an elementary stream: a byte range of the input.
struct Unit {
    size_t offset = 0;
    size_t size = 0;
    bool key = false; // pictures: an I-VOP or an IDR access unit
};

struct PictureSize {
    uint16_t width = 0;
    uint16_t height = 0;
};

struct VideoStream {
    std::vector<Unit> pictures;
    PictureSize size;        // 0x0 when the stream's headers do not say
    std::string error;       // empty on success
    // MPEG-4 Part 2: the bits of vop_time_increment, from the first layer header.
    int timeIncrementBits = 0;
};

// MPEG-4 Part 2: a picture starts with the headers (visual object sequence, visual
// object, video object layer, group of VOPs, user data) that precede its VOP start code
// 00 00 01 B6 and ends where the next picture's headers or VOP begin. Key: I-VOP.
VideoStream SplitMpeg4Video(std::span<const uint8_t> bytes);

// An MPEG-4 Part 2 stream with B-VOPs laid out as a packed bitstream, as DivX stores
// one in a container that gives each picture one slot: every reference followed (in
// decoding order) by B-VOPs travels in one picture with the first of them, the other
// B-VOPs follow one a picture, and in the reference's own slot after them comes a
// not-coded VOP of its time. The first picture carries the user data that marks the
// stream as packed ("DivX503b1393p"). So picture i is the one shown i-th. The stream
// keeps its number of pictures; the keys stay where their I-VOPs go.
struct PackedVideo {
    std::vector<uint8_t> bytes; // the packed pictures, back to back
    VideoStream stream;         // the pictures of bytes
};
PackedVideo PackMpeg4BFrames(std::span<const uint8_t> bytes, const VideoStream &stream);

// H.264 Annex B: access units, cut at access unit delimiters where the stream has them,
// otherwise before the SPS, PPS, SEI or first slice (first_mb_in_slice 0) of a new
// picture. Key: the unit holds an IDR slice.
VideoStream SplitH264Video(std::span<const uint8_t> bytes);

// The fields of an MPEG audio frame header (MPEG-1, 2 and 2.5, layers I to III).
struct MpegAudioHeader {
    int version = 0;      // 1, 2, or 25 for MPEG-2.5
    int layer = 0;        // 1 to 3
    int bitRate = 0;      // kbit/s
    int sampleRate = 0;   // Hz
    int channels = 0;     // 1 or 2
    int samples = 0;      // samples per channel in the frame
    size_t frameSize = 0; // bytes, header included
};

// Reads the four header bytes at p; false when they are not a usable header (free
// format and reserved values are refused).
bool ParseMpegAudioHeader(const uint8_t *p, MpegAudioHeader &header);

struct AudioStream {
    std::vector<Unit> frames;
    MpegAudioHeader format; // of the first frame
    std::string error;
};

// Frames of an MPEG audio stream, found by their headers; bytes between frames (tags,
// junk) are skipped. A frame cut short by the end of the input is dropped.
AudioStream SplitMpegAudio(std::span<const uint8_t> bytes);

} // namespace qelvano::elementary
