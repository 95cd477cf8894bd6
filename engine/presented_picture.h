// PresentedPicture: the picture a decoder presented last, kept for capture.
//
// Its planes are where the codec or the deinterlacer wrote them, read in place as the
// callback and the display read them. Each source keeps a picture unchanged for a known
// number of further calls:
//
//   XviD          a decoded I-, P- or S-frame stays through the next two decode calls
//                 (it is kept as a reference), one that XviD held back until the next
//                 reference was decoded (B-frame streams) through the next call; a
//                 B-frame is decoded into the picture the next call writes again, so it
//                 is copied out before that call. XviD's flush writes no picture.
//   H.264         the library holds its last two pictures: one presented picture stays
//                 while one more comes out.
//   deinterlacer  writes its frames into two buffers in turn: one more frame.
//
// So a capture can read the presented picture while the next one is decoded and waits
// for its time. The worker tells the slot of every call (BeforeCall, AfterPicture); a
// picture whose source is about to let it go is dropped, and captures are refused until
// the next picture is presented. Where a codec may have let it go sooner (a new picture
// size, a damaged picture, a new codec instance) the worker drops it itself.
//
// Guarded by the decoder's picture lock, which the worker holds for each such call and a
// capture holds while it converts the planes.
#pragma once

#include <cstdint>
#include <memory>

namespace qelvano::engine {

// A planar 4:2:0 picture: U and V at half width and half height.
struct PictureView {
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int32_t yStride = 0;
    int32_t uvStride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t timestamp = 0;
};

enum class PictureSource {
    kXvid,         // an I-, P- or S-frame in XviD's pictures, given as decoded
    kXvidHeld,     // an I-, P- or S-frame XviD held back and gave with the next reference
    kXvidBFrame,   // a B-frame in XviD's working picture
    kH264,         // a picture the H.264 library holds
    kDeinterlacer, // a frame of the deinterlacer
};

class PresentedPicture final {
public:
    void Set(const PictureView &picture, PictureSource source);
    // Before a call of `source` that writes a picture (an XviD decode, a deinterlaced
    // frame): a picture the call would overwrite is copied out, or dropped.
    void BeforeCall(PictureSource source);
    // After a call of the H.264 library that returned a new picture.
    void AfterPicture(PictureSource source);
    void Drop();
    // The picture, when there is one.
    bool Get(PictureView &picture) const;

private:
    void CopyOut();

    PictureView picture_;
    bool valid_ = false;
    bool owned_ = false; // the planes are the copy below
    PictureSource source_ = PictureSource::kXvid;
    int callsLeft_ = 0;
    std::unique_ptr<uint8_t[]> copy_;
    size_t copySize_ = 0;
};

} // namespace qelvano::engine
