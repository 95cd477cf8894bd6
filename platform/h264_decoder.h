// The H.264 decoder library: create an instance, feed it one frame's data and take every
// picture it can return, destroy it. Backed by libavcodec's H.264 decoder, one
// single-threaded decoder context per instance.
//
// A frame picture comes out as one picture of kind 0. An interlaced picture comes out as
// its two fields, top (kind 1) then bottom (kind 2): each field's planes start at the
// field's first line, with doubled strides and half the frame's height, so that the
// deinterlacer takes them as they are. (A picture marked interlaced whose height is not a
// multiple of 4, which only a progressive-coded stream can have, comes out as a frame: its
// fields would have no whole chroma lines.)
//
// The error flag is libavcodec's own damage report (concealed macroblocks, slices that
// failed): damage the bitstream does not reveal goes unflagged. A picture larger than
// the attribute record's limits, or not in 8-bit 4:2:0 (monochrome comes out as 4:2:0),
// is never returned: its frame's call fails.
//
// Instances are independent; one instance is used by one thread at a time. Creating and
// destroying instances is serialised by the caller (one process-wide lock).
#pragma once

#include <cstdint>

namespace qelvano::platform {

// The attribute record given to Hi264DecCreate: eight 32-bit words.
struct H264DecAttributes {
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    uint32_t maxWidthMbs = 0;  // picture width limit in 16-pixel macroblocks; 0: no limit
    uint32_t maxHeightMbs = 0; // picture height limit in macroblocks; 0: no limit
    uint32_t word4 = 4;        // always 4
    uint32_t reserved5 = 0;
    uint32_t reserved6 = 0;
    uint32_t reserved7 = 0;
};

// Picture kinds of H264DecOutput::pictureKind. A field is every second line of its frame
// (strides twice the frame's): the top field starts at the frame's first line, the bottom
// field one frame line (half its strides) further, so the bottom field's record also
// gives the whole frame.
inline constexpr uint32_t kH264Frame = 0;
inline constexpr uint32_t kH264TopField = 1;
inline constexpr uint32_t kH264BottomField = 2;

// The output record Hi264DecFrame fills. Words 0 to 8, 12 and 13 are what callers read
// (pointers at native width). The planes stay valid and unchanged until two later calls
// on the instance have returned other pictures (the two fields of a frame count as one),
// or the instance is destroyed: calls that return none (kH264NoPicture, kH264Failure)
// leave the last pictures readable, so that the picture shown can be shown or captured
// again while the next one is decoded.
struct H264DecOutput {
    const uint8_t *y = nullptr;  // word 0: the luma plane
    const uint8_t *u = nullptr;  // word 1: the Cb plane
    const uint8_t *v = nullptr;  // word 2: the Cr plane
    uint32_t width = 0;          // 3: pixels
    uint32_t height = 0;         // 4: lines (of the field, for a field picture)
    uint32_t yStride = 0;        // 5: bytes
    uint32_t uvStride = 0;       // 6: bytes
    // 7 and 8: the timestamp given with the data the picture was decoded from. A decoder
    // that holds pictures back for reordering returns them with later data (or at the
    // end), each with its own data's timestamp; both fields of a frame carry the frame's.
    uint64_t timestamp = 0;
    uint32_t reserved[3] = {};   // 9 to 11
    uint32_t pictureKind = 0;    // 12: kH264Frame, kH264TopField, kH264BottomField
    uint32_t errorFlag = 0;      // 13: nonzero when the picture is damaged
};

// Flags of Hi264DecFrame, given without data.
//   kH264End      the stream has ended: returns the pictures the decoder still holds back
//                 for reordering, one a call, then kH264NoPicture; after that the
//                 instance takes the data of a new stream (from a key picture).
//   kH264Discard  drops every picture the decoder holds back and what is left of the data
//                 given last, and returns kH264NoPicture: the data that follows is of
//                 another place in the stream (from a key picture). The pictures already
//                 returned stay readable as the output record says.
inline constexpr uint32_t kH264End = 1;
inline constexpr uint32_t kH264Discard = 2;

// Results of Hi264DecFrame.
inline constexpr int32_t kH264Picture = 0;   // a picture is in the output record
inline constexpr int32_t kH264NoPicture = 1; // nothing (more) to return for the data given
inline constexpr int32_t kH264Failure = -1;  // bad arguments, or the decoder failed

struct H264Decoder; // opaque instance

// A new instance, or nullptr when none can be made. The macroblock limits, when
// nonzero, bound the picture size the instance accepts.
H264Decoder *Hi264DecCreate(const H264DecAttributes &attributes) noexcept;
// With data (length > 0): decodes one frame's data (Annex B byte stream), stamped with
// timestamp, and returns its first picture, if any (a picture held back for reordering
// may come out with later data). Without data (length 0): returns the next picture held
// for the data given last (the bottom field after a top field, or a picture the decoder
// releases later); with flags kH264End or kH264Discard, as those say. flags is 0 with
// data.
int32_t Hi264DecFrame(H264Decoder *decoder, const uint8_t *data, uint32_t length,
                      uint64_t timestamp, H264DecOutput *output, uint32_t flags) noexcept;
// Destroys an instance; nullptr is ignored.
void Hi264DecDestroy(H264Decoder *decoder) noexcept;

} // namespace qelvano::platform
