// XvidDecoder: one XviD MPEG-4 Part 2 decoder instance, decoding into XviD's internal
// colour space (planes read in place). Create runs XviD's global initialisation
// (display/xvid_global.h) when it has not run yet. Every picture comes with the
// timestamp of the frame whose VOP it is, also where XviD gives it later than that
// frame's call (B-VOP streams; see engine/xvid_picture_times.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/xvid_picture_times.h"

namespace qelvano::engine {

// The statistics type of a decoded B-frame. XviD decodes a B-frame into its working
// picture, which the next decode call writes again. Every other picture is kept as a
// reference: one given at once stays unchanged through the next two decode calls, one
// given when the next reference was decoded (heldBack) through the next call.
inline constexpr int32_t kXvidBFrame = 3;

// What one decode call gives (XviD's statistics record and output planes).
struct XvidDecodeResult {
    int32_t consumed = -1;   // bytes of input used; negative: XviD rejected the data
    int32_t type = 0;        // statistics type: -1 a video object layer header was read,
                             // above 0 a picture was decoded (kXvidBFrame: a B-frame),
                             // 0 nothing came out
    // The call read a video object layer header, usable or not: XviD may have made its
    // pictures anew, so no plane of an earlier call can be read any more.
    bool layerHeader = false;
    // With type -1: the layer's picture size; with type above 0: the size of the layer the
    // picture belongs to (the planes hold at least that many rows and columns).
    int32_t layerWidth = 0;
    int32_t layerHeight = 0;
    // With type above 0: the decoded picture, planar 4:2:0, U and V at half size with a
    // stride of yStride / 2. Valid until the next call on the instance or its end.
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int32_t yStride = 0;
    // With type above 0: the timestamp of the frame the picture's VOP came in, and
    // whether XviD held the picture back (see kXvidBFrame).
    uint32_t timestamp = 0;
    bool heldBack = false;
};

class XvidDecoder final {
public:
    // The largest layer width and height decoded. XviD allocates its pictures for any
    // size a layer header announces (up to 8191x8191, some 850 MB an instance).
    static constexpr int32_t kMaxLayerSide = 2048;

    // A new instance (create record: width 0, height 0), or nullptr when XviD refuses.
    static std::unique_ptr<XvidDecoder> Create();
    ~XvidDecoder();
    XvidDecoder(const XvidDecoder &) = delete;
    XvidDecoder &operator=(const XvidDecoder &) = delete;

    // One XviD decode call on `data` (general flags 0, internal output colour space).
    // The bytes after data's end must be readable padding (FrameNode copies carry 8 to
    // 15 zero bytes). Empty data is not passed to XviD: consumed 0, type 0. Data with a
    // layer header announcing more than kMaxLayerSide pixels a side is not passed either:
    // rejected, the instance as it was. `consumed` never exceeds data's size. timestamp
    // is that of the frame data belongs to.
    XvidDecodeResult Decode(std::span<const uint8_t> data, uint32_t timestamp = 0);
    // XviD's flush (a call with a negative length): the reference picture it still holds
    // back at the end of a stream with B-VOPs, if any (type above 0); none after it.
    XvidDecodeResult Flush();
    // Lets go of the picture held back, unseen: the data that follows is of another
    // place in the stream.
    void Discard() { Flush(); }

private:
    explicit XvidDecoder(void *handle);
    struct Output; // XviD's output record
    // Fills result with the picture XviD gave in output; false when it gave none.
    bool TakePicture(const Output &output, XvidDecodeResult &result) const;

    void *handle_;
    XvidPictureTimes times_;
    int32_t layerWidth_ = 0; // of the last video object layer header read
    int32_t layerHeight_ = 0;
};

} // namespace qelvano::engine
